// The numbers of ONC RPC (record marking, message and accept states), of the portmapper's GETPORT and of
// the VXI-11 device core, abort and interrupt channels (programs, procedures, flags, reasons, error codes),
// as the published protocols define them. Our VISA's client and the emulator's server both speak from this
// one table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kt::runtime::vxi11 {

// ONC RPC
constexpr uint32_t kCall = 0;
constexpr uint32_t kReply = 1;
constexpr uint32_t kRpcVersion = 2;
constexpr uint32_t kMsgAccepted = 0;
constexpr uint32_t kMsgDenied = 1;
constexpr uint32_t kRpcMismatch = 0;             // reject_stat of MSG_DENIED
constexpr uint32_t kLastFragment = 0x80000000u;  // record mark: the last fragment of a record

// accept_stat
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kProgUnavail = 1;
constexpr uint32_t kProgMismatch = 2;
constexpr uint32_t kProcUnavail = 3;
constexpr uint32_t kGarbageArgs = 4;

// The portmapper, version 2
constexpr uint32_t kPortmapperProgram = 100000;
constexpr uint32_t kPortmapperVersion = 2;
constexpr uint32_t kGetPort = 3;
constexpr uint32_t kTcp = 6;
constexpr uint16_t kPortmapperPort = 111;

// The device core channel
constexpr uint32_t kCoreProgram = 0x0607AF;
constexpr uint32_t kCoreVersion = 1;
constexpr uint32_t kCreateLink = 10;
constexpr uint32_t kDeviceWrite = 11;
constexpr uint32_t kDeviceRead = 12;
constexpr uint32_t kDeviceReadStb = 13;
constexpr uint32_t kDeviceTrigger = 14;
constexpr uint32_t kDeviceClear = 15;
constexpr uint32_t kDeviceRemote = 16;
constexpr uint32_t kDeviceLocal = 17;
constexpr uint32_t kDeviceLock = 18;
constexpr uint32_t kDeviceUnlock = 19;
constexpr uint32_t kDeviceEnableSrq = 20;
constexpr uint32_t kDeviceDocmd = 22;
constexpr uint32_t kDestroyLink = 23;
constexpr uint32_t kCreateIntrChan = 25;
constexpr uint32_t kDestroyIntrChan = 26;

// The abort channel (DEVICE_ASYNC), on the port create_link announces
constexpr uint32_t kAbortProgram = 0x0607B0;
constexpr uint32_t kAbortVersion = 1;
constexpr uint32_t kDeviceAbort = 1;

// The interrupt channel (DEVICE_INTR), served by the client, called by the device
constexpr uint32_t kIntrProgram = 0x0607B1;
constexpr uint32_t kIntrVersion = 1;
constexpr uint32_t kDeviceIntrSrq = 30;
constexpr uint32_t kIntrTcp = 0;      // Device_AddrFamily DEVICE_TCP
constexpr size_t kMaxSrqHandle = 40;  // bytes of device_enable_srq's handle

// Device_Flags
constexpr uint32_t kFlagWaitLock = 1;
constexpr uint32_t kFlagEnd = 8;
constexpr uint32_t kFlagTermChar = 128;

// device_read's reasons
constexpr uint32_t kReasonReqCnt = 1;
constexpr uint32_t kReasonChr = 2;
constexpr uint32_t kReasonEnd = 4;

// Device_ErrorCode
constexpr uint32_t kNoError = 0;
constexpr uint32_t kNotAccessible = 3;
constexpr uint32_t kInvalidLink = 4;
constexpr uint32_t kNotSupported = 8;
constexpr uint32_t kLocked = 11;
constexpr uint32_t kNoLockHeld = 12;
constexpr uint32_t kIoTimeout = 15;
constexpr uint32_t kAborted = 23;
constexpr uint32_t kChannelNotEstablished = 29;

// A timeout that never ends
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

}  // namespace kt::runtime::vxi11
