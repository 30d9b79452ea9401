// The FPGA board driver against a fake board on loopback: the exact bytes of its commands, runs
// ended by the board's status, and what happens when the board misbehaves.
#include "vantrel/devices/nicRIO.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "devices/fakes/fakeFpgaBoard.h"
#include "testSupport.h"
#include "vantrel/deviceClasses.h"
#include "vantrel/events.h"

using namespace vantrel;
using testsupport::FakeFpgaBoard;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

using Reply = FakeFpgaBoard::Reply;

std::string headerOf(int code, int count) {
  return fmt::format("{{\"Command\": {}, \"Message Length\": 20, \"Number of Messages\": {}}}", code, count);
}

class NIcRIOTest : public ::testing::Test {
 protected:
  NIcRIOTest() : statusPort_(FakeFpgaBoard::freeUdpPort()), board_(statusPort_) {}

  DeviceConfigMap config(std::initializer_list<std::pair<const char*, std::string>> extra = {}) {
    DeviceConfigMap c;
    c.set("ipaddress", Value("127.0.0.1"));
    c.set("sendport", Value(std::to_string(board_.commandPort())));
    c.set("receiveport", Value(std::to_string(statusPort_)));
    c.set("localaddress", Value("127.0.0.1"));
    // Short enough for tests, long enough for a loaded machine.
    c.set("tcptimeout", Value("2"));
    c.set("analogtimeout", Value("2"));
    c.set("statustimeout", Value("1.5"));
    for (const auto& [k, v] : extra) c.set(k, Value(v));
    return c;
  }

  // Initialised, with a status in hand.
  std::shared_ptr<NIcRIO> start(DeviceConfigMap c) {
    auto d = std::make_shared<NIcRIO>("fpga", std::move(c));
    d->initialize();
    d->setServerCheckInterval(0.05);
    EXPECT_TRUE(d->connection().status()->heard());
    return d;
  }
  std::shared_ptr<NIcRIO> start() { return start(config()); }

  // Waits for the status to show what `done` checks, a datagram at a time.
  bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 200 && !done(); ++i) board_.waitForDatagrams(1);
    return done();
  }

  Value runTable(NIcRIO& d, const CompiledStateList& states, int reps = 1) {
    return d.executor()->executorCallbacks().executeTable(states, 0, states.size(), reps, std::nullopt);
  }

  uint16_t statusPort_;
  FakeFpgaBoard board_;
};

CompiledStateList states() {
  auto at = [](const char* ms, uint64_t word, std::vector<double> levels) {
    return CompiledState{Decimal(std::string_view(ms)), OutputState{word, levels}};
  };
  // From 250 ms: times are relative to the first state.
  return {at("250", 0, {0, 0, 0, 0}), at("250.001", 6, {0, 0, 0, 0}), at("250.5", 2, {5000, 0, 0, 0}),
          at("260", 0, {5000, 0, -3, 0})};
}

}  // namespace

TEST_F(NIcRIOTest, CommandsAreSentByteForByte) {
  auto d = start();
  ASSERT_TRUE(board_.waitFor([](auto& c) { return !c.empty(); }));
  auto commands = board_.commands();
  // Initialising stops the board: a command without arguments is its header alone.
  EXPECT_EQ(commands[0].header, headerOf(301, 0));
  EXPECT_EQ(commands[0].arguments, "");
  board_.clearCommands();

  d->executor()->setAnalogLine(1, 5000);
  d->executor()->writeDigital(3);
  commands = board_.commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].header, headerOf(411, 2));
  EXPECT_EQ(commands[0].arguments, "0000000000000000000100000000000000005000");
  EXPECT_EQ(commands[1].header, headerOf(410, 1));
  EXPECT_EQ(commands[1].arguments, "00000000000000000003");

  // A float is refused before anything goes out: the next command is the first the board sees.
  board_.clearCommands();
  EXPECT_THAT(testsupport::failure([&] { d->connection().command(410, {2.5}); }),
              HasSubstr("Arguments to send cannot be floats"));
  d->connection().flushFIFOs();
  EXPECT_THAT(board_.codes(), ElementsAre(409));

  // Commands the driver itself never sends.
  board_.clearCommands();
  d->connection().reInit();
  d->connection().reInit("ipAddress");
  d->connection().reInit("fpga");
  d->connection().updateNrReps(4);
  EXPECT_THAT(board_.codes(), ElementsAre(302, 303, 304, 405));
  EXPECT_EQ(board_.commands().back().arguments, "00000000000000000004");
  EXPECT_THAT(testsupport::failure([&] { d->connection().reInit("host"); }), HasSubstr("no unit 'host'"));

  // A snap goes to the board as entries of (integer part of ms x 100, word).
  board_.clearCommands();
  d->executor()->executorCallbacks().runSequence({{Decimal("0.057"), 1}, {Decimal(2), 0}});
  commands = board_.commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].header, headerOf(413, 2));
  EXPECT_THAT(commands[0].values, ElementsAre(fpgaEntry(5, 1), fpgaEntry(200, 0)));
}

TEST_F(NIcRIOTest, ARunSendsTheTablesAndEndsWhenTheStatusSaysDone) {
  auto d = start();
  board_.clearCommands();
  int published = 0;
  auto id = events::subscribe(events::named(events::EXECUTOR_DONE, "fpga"), [&](const events::Event&) { ++published; });
  runTable(*d, states(), 3);
  events::unsubscribe(events::named(events::EXECUTOR_DONE, "fpga"), id);
  EXPECT_EQ(published, 1);
  EXPECT_EQ(board_.runsPlayed(), 1);

  EXPECT_THAT(board_.codes(), ElementsAre(409, 100, 200, 201, 202, 203, 406, 407, 408));
  auto commands = board_.commands();
  // 250.001 ms rounds to the first tick, where the later word wins.
  EXPECT_THAT(commands[1].values, ElementsAre(fpgaEntry(0, 6), fpgaEntry(50, 2), fpgaEntry(1000, 0)));
  EXPECT_THAT(commands[2].values, ElementsAre(fpgaEntry(0, 0), fpgaEntry(50, 5000)));
  EXPECT_THAT(commands[3].values, ElementsAre(fpgaEntry(0, 0)));
  EXPECT_THAT(commands[4].values, ElementsAre(fpgaEntry(0, 0), fpgaEntry(1000, uint32_t(-3))));
  // Index set 0; digital 1 to 3; each analogue line 1 to its count.
  EXPECT_THAT(commands[6].values, ElementsAre(0u, 1u, 3u, 1u, 2u, 1u, 1u, 1u, 2u, 1u, 1u));
  EXPECT_THAT(commands[7].values, ElementsAre(3u, 0u));
  EXPECT_EQ(commands[8].arguments, "");

  auto kept = d->lastProfile();
  ASSERT_TRUE(kept);
  EXPECT_EQ(Value(kept->description).repr(),
            "{'count': 1000, 'clock': 10.0, 'InitDio': 0, 'nDigital': 3, 'nAnalog': [2, 1, 2, 1]}");
  // The board played the table three times: lines 1 and 2 rose together at tick 0 each time.
  auto edges = board_.edges();
  ASSERT_GE(edges.size(), 2u);
  EXPECT_EQ(edges[0].line, 1);
  EXPECT_TRUE(edges[0].high);
  EXPECT_EQ(edges.back().repeat, 2);

  // A table the board's 32-bit fields cannot hold is refused, and nothing is sent.
  board_.clearCommands();
  CompiledStateList wide = states();
  wide[2].state.digital = uint64_t{1} << 40;
  EXPECT_THAT(testsupport::failure([&] { runTable(*d, wide); }), HasSubstr("fpga: The FPGA board cannot output"));
  EXPECT_TRUE(board_.codes().empty());
}

TEST_F(NIcRIOTest, TheStatusAnswersReadsAndConfirmsAnalogueMoves) {
  auto d = start();
  auto executor = d->executor();
  EXPECT_EQ(executor->readDigital(), 0u);
  executor->writeDigital(0x81);
  EXPECT_TRUE(eventually([&] { return executor->readDigital() == 0x81u; }));

  // The move returns once the status reports the level.
  executor->setAnalogLine(2, -1200);
  EXPECT_EQ(executor->getAnalogLine(2), -1200);
  EXPECT_THAT(testsupport::failure([&] { executor->executorCallbacks().getAnalog(4); }),
              HasSubstr("fpga: the board has analogue lines 0 to 3, not 4."));

  // A level the board never reaches fails after the time-out, naming the device and the line.
  board_.ignoreAnalogueWrites(true);
  EXPECT_THAT(testsupport::failure([&] { executor->setAnalogLine(1, 77); }),
              HasSubstr("fpga: analogue line 1 did not reach level 77 within 2 s (its board reports 0)"));

  // A datagram that cannot be read is skipped; the status stays.
  board_.sendDatagram("{not json");
  board_.waitForDatagrams(2);
  EXPECT_EQ(executor->readDigital(), 0x81u);
  EXPECT_TRUE(d->connection().isIdle());
  EXPECT_FALSE(d->connection().isAborted());
  EXPECT_TRUE(d->connection().waitUntilMainStateIdle(1));
}

TEST_F(NIcRIOTest, DoneInTwoSuccessiveDatagramsIsPublishedTwice) {
  auto d = start();
  std::atomic<int> published = 0;
  auto id = events::subscribe(events::named(events::EXECUTOR_DONE, "fpga"), [&](const events::Event&) { ++published; });
  board_.setDoneRepeats(2);
  runTable(*d, states());
  board_.waitForDatagrams(3);
  events::unsubscribe(events::named(events::EXECUTOR_DONE, "fpga"), id);
  EXPECT_EQ(published, 2);
}

TEST_F(NIcRIOTest, ABoardThatMisbehavesFailsTheCommandAndTheNextOneReconnects) {
  auto d = start();
  struct Case {
    Reply reply;
    const char* message;
    int reconnects;
  } cases[] = {
      {Reply::LATE, "fpga: Its board at 127.0.0.1:", 1},
      {Reply::SILENT, "did not answer command 410 within 2 s", 1},
      {Reply::GARBAGE, "fpga: We received a TCP error when confirming command 410: its board at 127.0.0.1:", 1},
      {Reply::DROP, "closed the connection instead of answering command 410", 1},
      // The board's own error: the connection is sound and stays.
      {Reply::ERROR, "fpga: There has been an FPGA error: {\"status\": true, \"code\": 5003", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    int before = board_.connectionsAccepted();
    board_.nextReply(c.reply, 5);
    EXPECT_THAT(testsupport::failure([&] { d->connection().writeDigitals(1); }), HasSubstr(c.message));
    d->connection().writeDigitals(2);
    EXPECT_EQ(board_.connectionsAccepted(), before + c.reconnects);
    EXPECT_EQ(board_.commands().back().values, std::vector<uint64_t>{2});
  }
}

TEST_F(NIcRIOTest, ARunEndsWithAnErrorWhenTheBoardIsLostAndUserAbortStillWorks) {
  auto d = start();
  // The connection drops after the trigger: the run fails instead of waiting for ever.
  board_.dropDuringNextRun();
  EXPECT_THAT(testsupport::failure([&] { runTable(*d, states()); }),
              HasSubstr("fpga: the connection to its board at 127.0.0.1:"));
  // The next run connects again.
  int before = board_.connectionsAccepted();
  runTable(*d, states());
  EXPECT_EQ(board_.connectionsAccepted(), before + 1);

  // A user abort releases a run whose "done" has not come, and stops the board.
  board_.setDoneRepeats(0);
  board_.clearCommands();
  auto run = std::async(std::launch::async, [&] { runTable(*d, states()); });
  ASSERT_TRUE(board_.waitFor([](auto& c) { return !c.empty() && c.back().code == 408; }));
  board_.clearCommands();
  events::publish(events::USER_ABORT);
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  run.get();
  EXPECT_THAT(board_.codes(), ElementsAre(301));

  // A board that goes silent altogether fails the run once its status has stopped.
  board_.stopAnswering();
  EXPECT_THAT(testsupport::failure([&] {
                runTable(*d, {{Decimal(0), OutputState{0, std::vector<double>(4, 0)}}});
              }),
              HasSubstr("fpga: Its board at 127.0.0.1:"));
}

TEST_F(NIcRIOTest, SilenceDuringARunEndsIt) {
  auto d = start();
  board_.setDoneRepeats(0);
  auto run = std::async(std::launch::async, [&] { runTable(*d, states()); });
  ASSERT_TRUE(board_.waitFor([](auto& c) { return !c.empty() && c.back().code == 408; }));
  board_.stopAnswering();
  ASSERT_EQ(run.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_THAT(testsupport::failure([&] { run.get(); }), HasSubstr("no status from the board for more than 1.5 s"));
}

TEST_F(NIcRIOTest, ConfigurationAndAnAbsentBoard) {
  struct Case {
    std::string key, value, message;
  } cases[] = {
      {"sendport", "0", "key 'sendport' must be between 1 and 65535"},
      {"dlines", "33", "key 'dlines' must be between 1 and 32"},
      {"alines", "5", "key 'alines' must be between 0 and 4"},
      {"tcptimeout", "0", "key 'tcptimeout' must be above 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_THAT(testsupport::failure([&] { NIcRIO("fpga", config({{c.key.c_str(), c.value}})); }),
                HasSubstr(c.message));
  }
  DeviceConfigMap noPort = config();
  noPort.erase("receiveport");
  EXPECT_THAT(testsupport::failure([&] { NIcRIO("fpga", noPort); }), HasSubstr("key 'receiveport' is required"));

  auto d = std::make_shared<NIcRIO>("fpga", config());
  EXPECT_EQ(d->executor()->numDigitalLines(), 32);
  EXPECT_EQ(d->executor()->numAnalogLines(), 4);
  EXPECT_EQ(d->imager()->name, "fpga imager");
  EXPECT_NE(findDeviceClass(NICRIO_CLASS), nullptr);

  // Nothing listens on the port: initialising fails at once, naming the device and the board.
  uint16_t closed;
  {
    FakeFpgaBoard gone(FakeFpgaBoard::freeUdpPort());
    closed = gone.commandPort();
  }
  auto absent = std::make_shared<NIcRIO>("fpga", config({{"sendport", std::to_string(closed)}}));
  EXPECT_THAT(testsupport::failure([&] { absent->initialize(); }),
              HasSubstr(fmt::format("fpga: Failed to establish connection.\nIts board at 127.0.0.1:{}", closed)));
}
