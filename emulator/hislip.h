// The instrument over HiSLIP 1.0, synchronized mode: each client opens a synchronous channel
// (Initialize, then Data/DataEnd messages fed to a Session of its own, DeviceClearComplete) and an
// asynchronous one (AsyncInitialize with the session id, the maximum message size, the status byte,
// device clear, the lock, and AsyncServiceRequest when the instrument requests service). Every message is a
// 16-byte header ('H' 'S', type, control code, a 32-bit parameter, a 64-bit payload length, big-endian) and
// its payload. Like Session it owns no I/O.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "instrument.h"
#include "protocol.h"
#include "session.h"

namespace emulator::hislip {

constexpr uint16_t kVendor = ('K' << 8) | 'E';
constexpr uint64_t kMaxMessageSize = 4096;  // payload bytes of one message the instrument takes

class Connection;

// What the connections of one server share: the session ids and the synchronous channel of each session.
// The device lock is the instrument's.
struct Shared {
  uint16_t nextSession = 1;
  std::map<uint16_t, Connection*> sync;
};

// The text of the Error message that refuses a Data or DataEnd message while another client holds the lock.
constexpr const char kLockedText[] = "device locked by another client";

class Connection final : public Protocol {
 public:
  // Bytes to send after delayMs; close asks for the connection to be dropped instead.
  using Output = std::function<void(const std::string& bytes, int delayMs, bool close)>;

  static constexpr size_t kMaxPayload = 64 * 1024;  // a larger message closes the connection

  Connection(Instrument& instrument, Shared& shared, Output output);
  ~Connection() override;

  void feed(const char* data, size_t size) override;
  // Answers a lock request that waits once the lock is free or its time is up.
  void tick(Clock::time_point now) override;
  Clock::time_point wakeAt() const override;
  // The instrument requests service: an asynchronous channel sends AsyncServiceRequest with the status byte
  // (true), another sends nothing.
  bool serviceRequest(uint8_t statusByte) override;
  // True while a lock request waits: the connection is not idle.
  bool waiting() const override { return lockWaiting_; }
  // The session this channel belongs to, 0 before Initialize or AsyncInitialize.
  uint32_t client() const override { return session_; }

 private:
  void handle(uint8_t type, uint8_t control, uint32_t parameter, const char* payload, size_t size);
  void send(uint8_t type, uint8_t control, uint32_t parameter, const char* payload, size_t size,
            int delayMs = 0);
  void send(uint8_t type, uint8_t control, uint32_t parameter, const char* text = "");
  void attachSession();
  void fatal(uint8_t code, const char* text);
  // The session's key for the instrument's device lock, apart from every VXI-11 link's.
  Instrument::LockKey lockKey() const { return (Instrument::LockKey{1} << 32) | session_; }

  Instrument& inst_;
  Shared& shared_;
  Output output_;
  std::string in_;
  bool synchronous_ = false;
  bool asynchronous_ = false;
  uint16_t session_ = 0;
  uint32_t lastMessageId_ = 0;  // of the last Data/DataEnd received: replies carry it
  std::unique_ptr<Session> scpi_;
  bool lockWaiting_ = false;
  Clock::time_point lockUntil_;
  bool broken_ = false;
};

}  // namespace emulator::hislip
