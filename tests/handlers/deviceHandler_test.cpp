/*
 * Drives device handlers through callbacks that stand in for a driver and checks both the results
 * and the states published on the event bus. Toggling is followed from the state query through the
 * setter to the published outcome, including a concurrent second toggle and a setter that throws.
 * Further tests cover cached getters, watchers and the link that refuses calls while a server is
 * away. A log subscribed before the action under test collects the states in order.
 */
#include "vantrel/handlers/deviceHandler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "vantrel/events.h"

using namespace vantrel;
using ::testing::ElementsAre;

namespace {

// Records the state, the second argument of each status event, for as long as it lives. The mutex
// is needed because a toggle can publish from another thread while the test reads, and get()
// returns a copy for the same reason. The destructor unsubscribes because the callback captures
// this object.
struct StatusLog {
  std::mutex mutex;
  std::vector<int> states;
  events::SubscriptionId id;
  StatusLog() {
    id = events::subscribe(events::DEVICE_STATUS, [this](const events::Event& e) {
      std::lock_guard l(mutex);
      states.push_back(static_cast<int>(e.args[1].asInt()));
    });
  }
  ~StatusLog() { events::unsubscribe(events::DEVICE_STATUS, id); }
  std::vector<int> get() {
    std::lock_guard l(mutex);
    return states;
  }
};

TEST(DeviceHandler, TextFormsAndOptionalCallbacks) {
  auto h = std::make_shared<DeviceHandler>("laser", "488 light", true, DeviceHandler::Callbacks{}, "light source");
  EXPECT_EQ(h->str(), "<light source named laser in group 488 light>");
  EXPECT_EQ(h->getIdentifier(), "light source:laser");
  EXPECT_EQ(h->makeUI(nullptr), nullptr);
  EXPECT_EQ(h->getSavefileInfo(), "");
  EXPECT_EQ(handlerFromValue(h->asValue()), h);
  EXPECT_EQ(h->asValue().str(), "laser");
  EXPECT_EQ(STATES::toStr(STATES::enabling), "ENABLING...");
  EXPECT_EQ(STATES::toStr(STATES::constant), "ALWAYS ON");
  // A number that is no known state gives an empty text instead of an error.
  EXPECT_EQ(STATES::toStr(9), "");
}

// Holds the first toggle inside its setter while a second one is tried, so the overlap is certain
// and does not depend on timing.
TEST(DeviceHandler, SecondToggleWhileOneRunsIsDropped) {
  StatusLog log;
  bool on = false;
  std::promise<void> entered, release;
  auto releaseFuture = release.get_future().share();
  int setterCalls = 0;
  DeviceHandler::Callbacks cb;
  cb.getIsEnabled = [&](const std::string&) { return on; };
  cb.setEnabled = [&](const std::string& name, bool enable) {
    EXPECT_EQ(name, "shutter");
    ++setterCalls;
    // A promise can be set only once, so a second call of the setter would throw here as well as
    // spoil the count.
    entered.set_value();
    releaseFuture.wait();
    on = enable;
    return on;
  };
  auto h = std::make_shared<DeviceHandler>("shutter", "g", true, cb, "generic device");
  auto first = std::async(std::launch::async, [&] { h->toggleStateNow(); });
  // Waits until the first toggle is inside the setter and so surely holds the lock.
  entered.get_future().wait();
  h->toggleStateNow();  // returns at once: the first holds the lock
  release.set_value();
  first.get();
  EXPECT_EQ(setterCalls, 1);
  EXPECT_TRUE(on);
  // The dropped toggle publishes nothing: there is one pair of states, not two.
  EXPECT_THAT(log.get(), ElementsAre(STATES::enabling, STATES::enabled));
}

// After the setter throws, the same handler is toggled again; that works only if the failure
// released the lock.
TEST(DeviceHandler, FailingSetterPublishesErrorAndFreesTheLock) {
  StatusLog log;
  bool fail = true;
  bool on = false;
  DeviceHandler::Callbacks cb;
  cb.getIsEnabled = [&](const std::string&) { return on; };
  cb.setEnabled = [&](const std::string&, bool enable) {
    if (fail) throw std::runtime_error("interlock open");
    return on = enable;
  };
  auto h = std::make_shared<DeviceHandler>("laser", "g", true, cb, "light source");
  try {
    h->toggleStateNow();
    FAIL() << "expected the failure";
  } catch (const std::runtime_error& e) {
    // The setter's own text is kept, after a line that names the device.
    EXPECT_STREQ(e.what(), "Problem encountered en/disabling laser:\ninterlock open");
  }
  fail = false;
  h->toggleStateNow();
  EXPECT_TRUE(on);
  EXPECT_THAT(log.get(), ElementsAre(STATES::enabling, STATES::error, STATES::enabling, STATES::enabled));
}

TEST(DeviceHandler, ToggleWithoutQueryOrSetterIsAnError) {
  auto h = std::make_shared<DeviceHandler>("x", "g", false, DeviceHandler::Callbacks{}, "generic device");
  // The inner catch checks the text and rethrows, so that the outer macro can check the type.
  EXPECT_THROW(
      {
        try {
          h->toggleStateNow();
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "toggleState dependencies not implemented for x.");
          throw;
        }
      },
      std::runtime_error);
}

TEST(DeviceHandler, InitialPublicationReportsEnabledState) {
  StatusLog log;
  DeviceHandler::Callbacks cb;
  cb.getIsEnabled = [](const std::string&) { return true; };
  auto h = std::make_shared<DeviceHandler>("cam", "g", true, cb, "camera");
  h->makeInitialPublications();
  // Without a query callback there is no state to report, so this handler adds nothing to the log.
  auto quiet = std::make_shared<DeviceHandler>("plain", "g", true, DeviceHandler::Callbacks{}, "generic device");
  quiet->makeInitialPublications();
  EXPECT_THAT(log.get(), ElementsAre(STATES::enabled));
}

// A kind with one cached getter and one cache-resetting setter, as camera kinds have.
struct CachingHandler : DeviceHandler {
  int deviceCalls = 0;
  CachingHandler() : DeviceHandler("c", "g", true, {}, "camera") {}
  Value exposure(bool exact) {
    // The cache key is the name together with the arguments, so exact and inexact times are kept
    // apart; the function runs only on a miss.
    return cached("getExposureTime", {exact}, [&] {
      ++deviceCalls;
      return Value(exact ? 10 : 11);
    });
  }
  void setExposure() { clearCache(); }
};

TEST(DeviceHandler, CachedGetterCallsDeviceOncePerArgumentsUntilReset) {
  auto h = std::make_shared<CachingHandler>();
  EXPECT_EQ(h->exposure(true), Value(10));
  EXPECT_EQ(h->exposure(true), Value(10));
  EXPECT_EQ(h->exposure(false), Value(11));
  // Three reads, two device calls: the repeated `true` came from the cache, and `false` had to be
  // fetched by itself. After the reset, `true` is fetched again, which makes three.
  EXPECT_EQ(h->deviceCalls, 2);
  h->setExposure();
  h->exposure(true);
  EXPECT_EQ(h->deviceCalls, 3);
}

TEST(DeviceHandler, WatchersSeeAssignmentsAndFailuresAreSwallowed) {
  struct Watched : DeviceHandler {
    Watched() : DeviceHandler("w", "g", true, {}, "light source") {}
    void assign(double v) { notifyWatchers("exposureTime", Value(v)); }
  };
  auto h = std::make_shared<Watched>();
  std::vector<double> seen;
  // The throwing watcher is added first, so the next one gets its value only if the exception is
  // swallowed. The watch on "other" would add -1 if names were mixed up.
  h->addWatch("exposureTime", [](const Value&) { throw std::runtime_error("broken watcher"); });
  h->addWatch("exposureTime", [&](const Value& v) { seen.push_back(v.asDouble()); });
  h->addWatch("other", [&](const Value&) { seen.push_back(-1); });
  h->assign(25.0);
  EXPECT_THAT(seen, ElementsAre(25.0));
}

}  // namespace

// A handler whose server is down or lost refuses its calls at once with one message naming the
// device, the address and the reason; switching it on still reaches the driver, and a server
// that answers again makes the calls go through.
TEST(DeviceHandler, LinkGuardsCallsButNotSwitchingOn) {
  int queried = 0, switched = 0, lastSwitch = -1;
  DeviceHandler::Callbacks callbacks;
  // Counts the queries and always answers "off", so each toggle asks for switching on, and the
  // count shows whether a call got past the link.
  callbacks.getIsEnabled = [&](const std::string&) { return ++queried, false; };
  callbacks.getSavefileInfo = [](const std::string&) { return std::string("488 nm"); };
  auto link = std::make_shared<DeviceLink>("laser", "PYRO:laser@127.0.0.1:9");
  bool serverBack = false;  // whether switching on finds the server
  callbacks.setEnabled = [&](const std::string&, bool on) {
    ++switched, lastSwitch = on;
    if (serverBack) link->markReached();
    return on;
  };
  auto h = std::make_shared<DeviceHandler>("laser", "lights", true, callbacks, "light source");
  h->setLink(link);
  StatusLog log;

  EXPECT_FALSE(h->queryEnabled());  // untried: calls go through
  EXPECT_EQ(queried, 1);

  // The link was never reached before, so a failure makes it DOWN; the same call after a
  // successful contact makes it LOST, as further below.
  link->markFailed("Connection refused");
  EXPECT_EQ(link->state(), DeviceLink::State::DOWN);
  try {
    h->queryEnabled();
    ADD_FAILURE() << "a call on a down link went through";
  } catch (const DeviceUnavailableError& e) {
    EXPECT_EQ(std::string(e.what()),
              "laser is unavailable: its server at PYRO:laser@127.0.0.1:9 could not be reached (Connection refused). "
              "Switch the device on to reconnect.");
  }
  EXPECT_EQ(queried, 1);
  // The error comes from the link's failure; the refused query adds no second one.
  EXPECT_THAT(log.get(), ElementsAre(STATES::error));

  // Toggling a down device switches it on, which goes to the driver; while the server stays
  // away the device keeps showing its error.
  h->toggleStateNow();
  EXPECT_EQ(switched, 1);
  EXPECT_EQ(lastSwitch, 1);
  // The setter returned true but the link is still down, so the published state follows the link
  // and not the setter's answer.
  EXPECT_EQ(log.get().back(), STATES::error);
  serverBack = true;
  h->toggleStateNow();
  EXPECT_EQ(switched, 2);
  EXPECT_EQ(link->state(), DeviceLink::State::CONNECTED);
  // Once the link is back, the state is queried again, and that callback still says "off".
  EXPECT_EQ(log.get().back(), STATES::disabled);  // what the device now reports

  link->markFailed("Connection reset by peer");
  EXPECT_EQ(link->state(), DeviceLink::State::LOST);
  EXPECT_THAT(link->describe(), ::testing::HasSubstr("was lost (Connection reset by peer)"));
  EXPECT_THROW(h->getSavefileInfo(), DeviceUnavailableError);
  link->markReached();
  EXPECT_NO_THROW(h->queryEnabled());
  EXPECT_EQ(link->describe(), "");
}
