// The emulator's instrument served in the test process on 127.0.0.1 (a free port) by a server thread,
// frozen in time unless the test steps it. For the test programs that link the emulator's core.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "config.h"
#include "instrument.h"
#include "server.h"

namespace kt::test {

class ServedInstrument {
 public:
  explicit ServedInstrument(const emulator::Config& config = emulator::Config(),
                            const emulator::ServerOptions& options = emulator::ServerOptions{"127.0.0.1", 0,
                                                                                             false})
      : inst_(config, 0.0), server_(inst_, options) {
    std::string error;
    if (!server_.open(error)) ADD_FAILURE() << error;
    port_ = server_.port();
    thread_ = std::thread([this] { server_.run(); });
  }
  ~ServedInstrument() {
    server_.requestStop();
    thread_.join();
  }
  ServedInstrument(const ServedInstrument&) = delete;
  ServedInstrument& operator=(const ServedInstrument&) = delete;

  int port() const { return port_; }
  const emulator::Server& server() const { return server_; }
  std::string resource() const { return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET"; }

 private:
  emulator::Instrument inst_;
  emulator::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace kt::test
