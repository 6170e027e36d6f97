#pragma once

namespace kt::test {
// Counts the allocations of the calling thread between the two calls.
void startCountingAllocations();
unsigned long stopCountingAllocations();
}  // namespace kt::test
