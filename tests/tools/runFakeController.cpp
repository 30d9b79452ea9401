// Runs one of the test fakes as a program, so that the real program can be started against it
// by hand: prints where the fake listens, then serves until interrupted.
//
//   vantrel-fake-controller aerotech | picomotor | pi | fpga RECEIVEPORT
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "devices/fakes/fakeFpgaBoard.h"
#include "devices/fakes/piM687Fake.h"
#include "devices/fakes/stageControllerFakes.h"

using namespace vantrel::testsupport;

namespace {

int usage() {
  std::fprintf(stderr, "usage: vantrel-fake-controller aerotech | picomotor | pi | fpga RECEIVEPORT\n");
  return 2;
}

void waitForSignal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int received = 0;
  sigwait(&set, &received);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string kind = argv[1];
  // Signals go to this thread only: the fakes' threads, started next, inherit the mask.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (kind == "aerotech") {
    AerotechFake fake;
    std::printf("Aerotech controller on 127.0.0.1 port %u\n", fake.controller.port());
    std::fflush(stdout);
    waitForSignal();
  } else if (kind == "picomotor") {
    PicomotorFake fake;
    std::printf("Picomotor controllers on 127.0.0.1 port %u\n", fake.controller.port());
    std::fflush(stdout);
    waitForSignal();
  } else if (kind == "pi") {
    PiM687Fake fake;
    std::printf("PI M-687 controller on %s\n", fake.port().c_str());
    std::fflush(stdout);
    waitForSignal();
  } else if (kind == "fpga" && argc == 3) {
    FakeFpgaBoard board(uint16_t(std::atoi(argv[2])));
    std::printf("FPGA board commands on 127.0.0.1 port %u, status to port %s\n", board.commandPort(), argv[2]);
    std::fflush(stdout);
    waitForSignal();
  } else {
    return usage();
  }
  return 0;
}
