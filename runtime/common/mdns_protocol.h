// The numbers of DNS messages as multicast DNS (RFC 6762) and DNS-based service discovery (RFC 6763) use
// them: the group and port, header flags, record types and classes, the limits of names and the service
// types of LAN instruments. Our VISA's querier and the emulator's responder both speak from this table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kt::runtime::mdns {

constexpr uint16_t kPort = 5353;
constexpr uint32_t kGroup = 0xE00000FBu;  // 224.0.0.251, host order

constexpr size_t kHeaderSize = 12;
constexpr uint16_t kFlagResponse = 0x8000;       // QR
constexpr uint16_t kFlagAuthoritative = 0x0400;  // AA
constexpr uint16_t kFlagTruncated = 0x0200;      // TC
constexpr uint16_t kOpcodeMask = 0x7800;
constexpr uint16_t kRcodeMask = 0x000F;

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypePtr = 12;
constexpr uint16_t kTypeTxt = 16;
constexpr uint16_t kTypeAaaa = 28;
constexpr uint16_t kTypeSrv = 33;
constexpr uint16_t kTypeAny = 255;

constexpr uint16_t kClassIn = 1;
constexpr uint16_t kClassAny = 255;
constexpr uint16_t kClassMask = 0x7FFF;        // the top bit is not part of the class:
constexpr uint16_t kUnicastResponse = 0x8000;  // in a question, "answer me by unicast" (QU)
constexpr uint16_t kCacheFlush = 0x8000;       // in a record, "this record replaces the ones cached"

constexpr size_t kMaxName = 255;  // bytes of a name in wire form
constexpr size_t kMaxLabel = 63;
constexpr uint8_t kPointer = 0xC0;  // the two top bits of a length byte that make it a compression pointer

// Time to live: records naming a host (SRV, A) and the others (PTR, TXT); in answers to queries that
// came from another port than 5353 (one-shot and legacy queriers) at most kLegacyTtl.
constexpr uint32_t kHostTtl = 120;
constexpr uint32_t kOtherTtl = 4500;
constexpr uint32_t kLegacyTtl = 10;

// The service types of LAN instruments, and the one that lists every type.
constexpr const char kVxi11Service[] = "_vxi-11._tcp.local";
constexpr const char kHislipService[] = "_hislip._tcp.local";
constexpr const char kScpiRawService[] = "_scpi-raw._tcp.local";
constexpr const char kServicesService[] = "_services._dns-sd._udp.local";

}  // namespace kt::runtime::mdns
