// The numbers of HiSLIP 1.0 (message types, header size, protocol version, the registered port), as the
// published protocol defines them. Our VISA's client and the emulator's server both speak from this table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kt::runtime::hislip {

enum MessageType : uint8_t {
  kInitialize = 0,
  kInitializeResponse = 1,
  kFatalError = 2,
  kError = 3,
  kAsyncLock = 4,
  kAsyncLockResponse = 5,
  kData = 6,
  kDataEnd = 7,
  kDeviceClearComplete = 8,
  kDeviceClearAcknowledge = 9,
  kAsyncRemoteLocalControl = 10,
  kAsyncRemoteLocalResponse = 11,
  kTrigger = 12,
  kAsyncMaximumMessageSize = 15,
  kAsyncMaximumMessageSizeResponse = 16,
  kAsyncInitialize = 17,
  kAsyncInitializeResponse = 18,
  kAsyncDeviceClear = 19,
  kAsyncServiceRequest = 20,  // control code: the status byte
  kAsyncStatusQuery = 21,
  kAsyncStatusResponse = 22,
  kAsyncDeviceClearAcknowledge = 23,
  kAsyncLockInfo = 24,
  kAsyncLockInfoResponse = 25,
};

constexpr uint16_t kDefaultPort = 4880;
constexpr uint32_t kProtocolVersion = 0x0100;  // 1.0
constexpr size_t kHeaderSize = 16;             // 'H' 'S', type, control, parameter, payload length

}  // namespace kt::runtime::hislip
