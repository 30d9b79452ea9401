#pragma once
// Fakes of two TCP stage controllers, built on the text controller: an Aerotech axis (positions
// in millimetres, replies "%" with data, a move finishing after two status polls) and a pair of
// Picomotor controllers (counts per motor address, a move covering half the remaining way on
// each position query; greets each connection).
#include <map>
#include <mutex>
#include <string>

#include "devices/fakes/fakeTextController.h"

namespace vantrel::testsupport {

struct AerotechFake {
  std::mutex mutex;
  double positionMm = 1.5;
  double targetMm = 1.5;
  int pollsLeft = 0;
  bool neverFinish = false;
  std::string moveReply = "%";
  FakeTextController controller;
  AerotechFake();
};

struct PicomotorFake {
  std::mutex mutex;
  std::map<std::string, long long> counts{{"1>1", -2000}, {"1>2", 600}, {"2>1", 100}};
  std::map<std::string, long long> targets = counts;
  FakeTextController controller;
  PicomotorFake();
};

}  // namespace vantrel::testsupport
