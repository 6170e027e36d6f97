// kt5810-responder: the benchmark peer as a program, for clients in other languages. Prints
// "listening on 127.0.0.1:PORT" and serves until SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>

#include "responder.h"

int main() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  bench::Responder responder;
  if (responder.port() == 0) {
    std::fprintf(stderr, "kt5810-responder: cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(responder.port()));
  std::fflush(stdout);
  int signal = 0;
  sigwait(&signals, &signal);
  return 0;
}
