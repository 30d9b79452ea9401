// A Z-stack played by the FPGA board driver against the fake board: the board receives the
// compiled table entry by entry, the camera-line edges it plays become images, and the end of
// the run comes from its status datagrams.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <mutex>

#include "devices/fakes/fakeFpgaBoard.h"
#include "experiment/simulatedInstrument.h"
#include "vantrel/depot.h"
#include "vantrel/devices/fpgaTables.h"
#include "vantrel/devices/nicRIO.h"
#include "vantrel/experiment/registry.h"
#include "vantrel/handlers/imager.h"
#include "vantrel/experiment/zStack.h"
#include "vantrel/util/Mrc.h"

using namespace vantrel;
using testsupport::FakeFpgaBoard;
using ::testing::ElementsAreArray;

namespace {

// The board's entries for a compiled list: ticks of 10 us from the first state, one word per
// tick (the later wins), and an analogue entry wherever the level changes.
struct Expected {
  std::vector<uint64_t> digital, piezo;
};

Expected expectedTables(const CompiledStateList& states) {
  Expected e;
  const double t0 = states.front().time.toDouble();
  for (const auto& s : states) {
    auto tick = static_cast<uint32_t>(std::floor((s.time.toDouble() - t0) * 100 + 0.5));
    uint64_t entry = (uint64_t{tick} << 32) | static_cast<uint32_t>(*s.state.digital);
    if (!e.digital.empty() && (e.digital.back() >> 32) == tick)
      e.digital.back() = entry;
    else
      e.digital.push_back(entry);
    auto level = static_cast<uint32_t>(static_cast<int32_t>(std::lround((*s.state.analog)[0])));
    if (e.piezo.empty() || static_cast<uint32_t>(e.piezo.back()) != level)
      e.piezo.push_back((uint64_t{tick} << 32) | level);
  }
  return e;
}

}  // namespace

// The instrument of the Z-stack tests with the FPGA driver, named "board", on the fake board.
class FpgaZStack : public ::testing::Test {
 protected:
  FpgaZStack() {
    // The edges the board plays drive the instrument's line cameras.
    board.onEdge([](const FakeFpgaBoard::Edge& e) {
      events::publish(events::named(EXECUTOR_OUTPUT, "board"),
                      {Value(), Value("digital"), Value(e.line), Value(e.high)});
    });
  }
  const uint16_t statusPort = FakeFpgaBoard::freeUdpPort();
  FakeFpgaBoard board{statusPort};
  testsupport::SimulatedInstrument instrument{fmt::format(
      "[board]\ntype = vantrel.devices.ni_cRIOFPGA.NIcRIO\nipaddress = 127.0.0.1\nsendport = {}\nreceiveport = {}\n"
      "localaddress = 127.0.0.1\n",
      board.commandPort(), statusPort)};
};

TEST_F(FpgaZStack, TheBoardPlaysTheCompiledTableAndTheFileFills) {
  auto piezo = instrument.handler<PositionerHandler>("2 piezo");
  piezo->moveAbsolute(50);

  const std::filesystem::path file = instrument.dir / "fpga.mrc";
  auto experiment = std::make_shared<ZStackExperiment>(instrument.params(2, 2, 1, file));  // 3 slices, 2 repeats
  ASSERT_TRUE(experiment->run());
  experiment->waitUntilComplete();
  EXPECT_FALSE(experiments::isRunning());
  EXPECT_DOUBLE_EQ(piezo->getPosition(), 50);

  // One run of the whole table, repeated twice by the board, ended by its "done".
  EXPECT_EQ(board.runsPlayed(), 1);
  EXPECT_TRUE(board.lastDoneSent());
  auto commands = board.commands();
  auto init = std::find_if(commands.begin(), commands.end(), [](auto& c) { return c.code == 407; });
  ASSERT_NE(init, commands.end());
  EXPECT_THAT(init->values, ElementsAreArray<uint64_t>({2, 0}));

  // Entry by entry, what the board received is the compiled table. The board ends where it
  // started (lines low, piezo back), so compiling again now starts from the same state.
  ASSERT_TRUE(experiment->table);
  auto executor = testsupport::simulatedBoard();
  Expected expected = expectedTables(executor->compile(*experiment->table, 0, experiment->table->size()));
  EXPECT_THAT(board.digitalTable(), ElementsAreArray(expected.digital));
  EXPECT_THAT(board.analogueTable(0), ElementsAreArray(expected.piezo));
  EXPECT_GT(expected.digital.size(), 12u);

  // Every plane of both cameras arrived, in order.
  Mrc mrc(file);
  ASSERT_EQ(mrc.hdr().getInt("Num", 2), 2 * 3 * 2);
  const auto* pixels = mrc.data().as<uint16_t>();
  for (int rep = 0; rep < 2; ++rep)
    for (int z = 0; z < 3; ++z)
      for (int c = 0; c < 2; ++c) {
        int section = (rep * 3 + z) * 2 + c;
        EXPECT_EQ(pixels[section * 12 + 5], 1000 * (c + 1) + rep * 3 + z + 1) << "section " << section;
      }
}

TEST_F(FpgaZStack, ABoardLostDuringTheRunEndsTheExperimentWithTheReason) {
  std::mutex mutex;
  std::vector<std::string> shown;
  auto id = events::subscribe(events::SHOW_MESSAGE, [&](const events::Event& e) {
    std::lock_guard l(mutex);
    shown.push_back(e.args[0].str());
  });
  auto device = std::dynamic_pointer_cast<NIcRIO>(depot().getDeviceWithName("board"));
  ASSERT_TRUE(device);
  device->setServerCheckInterval(0.1);
  board.dropDuringNextRun();
  auto experiment = std::make_shared<ZStackExperiment>(instrument.params(2, 2, 1, instrument.dir / "lost.mrc"));
  ASSERT_TRUE(experiment->run());
  EXPECT_TRUE(experiment->waitUntilComplete(60));
  events::unsubscribe(events::SHOW_MESSAGE, id);
  std::lock_guard l(mutex);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_THAT(shown[0], ::testing::HasSubstr("board: the connection to its board at 127.0.0.1:"));
  EXPECT_THAT(shown[0], ::testing::HasSubstr("was lost during the run (the board closed the connection)"));
}

// The board's imager snaps in hardware: the sequence goes to the board, whose camera edge is
// the image.
TEST_F(FpgaZStack, TheImagerSnapsThroughTheBoard) {
  instrument.handler<CameraHandler>("camA")->setEnabled(true);
  auto imager = std::dynamic_pointer_cast<ImagerHandler>(depot().getHandlerWithName("board imager"));
  ASSERT_TRUE(imager);
  board.clearCommands();
  imager->takeImage();
  auto commands = board.commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].code, 413);
  // Camera line 1 high at once, everything low a millisecond later.
  EXPECT_THAT(commands[0].values, ::testing::ElementsAre(fpgaEntry(0, 1u << 1), fpgaEntry(100, 0)));
  EXPECT_EQ(instrument.camera("camA").count, 1);
}
