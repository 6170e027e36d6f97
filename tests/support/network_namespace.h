// Tests that need a network of their own: body runs on a thread of its own in a new network namespace,
// after the shell commands (which run in it too) set its interfaces up. Server threads and child
// processes started on that thread share the namespace; the rest of the test program does not, and no
// datagram of it reaches the host's networks. Needs root and ip (iproute2).
#pragma once

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace kt::test {

// A namespace with a veth pair: kt0 at 192.0.2.1/24 (broadcast 192.0.2.255, multicast), kt1 up
// without an address, and loopback up.
constexpr const char kVethNamespace[] =
    "ip link set lo up && ip link add kt0 type veth peer name kt1 && ip link set kt1 up && "
    "ip addr add 192.0.2.1/24 broadcast 192.0.2.255 dev kt0 && ip link set kt0 up";

// The reason to skip, or empty when body ran.
template <typename Body>
std::string inNetworkNamespace(const char* commands, Body body) {
  if (geteuid() != 0) return "needs root for a network namespace";
  if (std::system("command -v ip >/dev/null 2>&1") != 0) return "needs ip (iproute2)";
  std::string skip;
  std::thread inside([&] {
    if (unshare(CLONE_NEWNET) != 0) {
      skip = "cannot make a network namespace";
    } else if (std::system(commands) != 0) {
      skip = "cannot set the namespace's interfaces up";
    } else {
      body();
    }
  });
  inside.join();
  return skip;
}

}  // namespace kt::test
