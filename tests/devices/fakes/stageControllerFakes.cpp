/*
 * Builds two scripted stage controllers, each by giving the text controller a responder that
 * answers from simulated positions. The responders run on that controller's server thread and take
 * the fake's own mutex around its fields. No clock is involved: a move advances only as the driver
 * asks for status or position.
 */
#include "devices/fakes/stageControllerFakes.h"

#include <cstdlib>

namespace vantrel::testsupport {

AerotechFake::AerotechFake()
    : controller([this](const std::string& line) -> std::optional<std::string> {
        std::lock_guard l(mutex);
        if (line == "CMDPOS") return std::string("\xff%", 2) + std::to_string(positionMm);
        if (line == "GETPARM(71)") return std::string("%25");
        if (line == "GETPARM(72)") return std::string("%250");
        if (line.rfind("MOVEABS D ", 0) == 0 || line.rfind("MOVEINC D ", 0) == 0) {
          // Both prefixes are ten characters long, and the fifth tells them apart. From 1.5,
          // "MOVEINC D 2" gives the target 3.5.
          double value = std::strtod(line.c_str() + 10, nullptr);
          targetMm = line[4] == 'A' ? value : positionMm + value;
          pollsLeft = 2;
          return moveReply;
        }
        if (line == "AXISSTATUS") {
          // After a move two polls answer busy; the third sets the position and reports the end.
          if (neverFinish || pollsLeft-- > 0) return std::string("%1");
          positionMm = targetMm;
          return std::string("%5");  // enabled, move done
        }
        return std::string("%");  // ENABLE, DISABLE, ABORT
      }) {}

PicomotorFake::PicomotorFake()
    : controller(
          [this](const std::string& line) -> std::optional<std::string> {
            std::lock_guard l(mutex);
            if (line == "VE?") return std::string("New_Focus 8742 v2.2\r\n");
            std::string address = line.substr(0, 3);
            if (line.size() > 4 && counts.count(address)) {
              std::string rest = line.substr(4);
              if (rest == "TP?") {
                long long& c = counts[address];
                c += (targets[address] - c) / 2;
                // Halving in whole numbers sticks one count short, as 1 / 2 is 0. From 0 to 100 it
                // gives 50, 75, 87, 93, 96, 98, then 99, which snaps to 100.
                if (std::llabs(targets[address] - c) <= 1) c = targets[address];
                return address.substr(0, 1) + ">" + std::to_string(c) + "\r\n";
              }
              if (rest.rfind("PA ", 0) == 0) targets[address] = std::strtoll(rest.c_str() + 3, nullptr, 10);
              if (rest.rfind("PR ", 0) == 0) targets[address] = counts[address] + std::strtoll(rest.c_str() + 3, nullptr, 10);
            }
            return std::nullopt;  // RS, PA, PR, AB have no reply
          },
          "Hello\r\n") {}

}  // namespace vantrel::testsupport
