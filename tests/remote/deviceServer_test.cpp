// How the typed device-server operations read results of other shapes than the Python servers
// of the interop tests send: records as maps or objects with attributes, and results that do not
// fit at all. Our own daemon plays the server.
#include "vantrel/remote/deviceServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <map>

#include "vantrel/remote/daemon.h"
#include "vantrel/remote/pickledObject.h"

namespace vantrel::remote {
namespace {

using ::testing::HasSubstr;

class DeviceServerResults : public ::testing::Test {
 protected:
  DeviceServerResults() {
    RemoteObject object;
    for (const char* method : {"get_roi", "get_binning", "get_filters", "get_power_mw", "get_trigger_type",
                               "get_all_settings", "describe_setting"})
      object.methods[method] = [this, method](const Value::List&, const Value::Map&) { return results_.at(method); };
    daemon_.registerObject("lab", object);
    daemon_.start();
  }
  Daemon daemon_;
  std::map<std::string, Value> results_;
  DeviceServer lab{daemon_.uriFor("lab"), 10, "lab"};
};

Value objectWithAttributes(Value::Map attributes) {
  auto o = std::make_shared<PickledObject>();
  o->module = "lab_objects";
  o->name = "ROI";
  o->form = PickledObject::Form::NewObj;
  o->hasState = true;
  o->state = Value(std::move(attributes));
  return makeObjectValue(o);
}

TEST_F(DeviceServerResults, RecordsAsMapsOrObjectsWithAttributes) {
  Value::Map fields;
  for (auto [name, value] : {std::pair{"left", 1}, {"top", 2}, {"width", 640}, {"height", 480}})
    fields.set(Value(name), value);
  results_["get_roi"] = objectWithAttributes(fields);
  EXPECT_EQ(lab.getRoi(), (Roi{1, 2, 640, 480}));
  results_["get_roi"] = Value(fields);
  EXPECT_EQ(lab.getRoi(), (Roi{1, 2, 640, 480}));
  results_["get_binning"] = Value::map({{"h", 2.0}, {"v", 4}});  // a float that is a whole number
  EXPECT_EQ(lab.getBinning(), (Binning{2, 4}));
}

TEST_F(DeviceServerResults, ResultsThatDoNotFitNameTheOperation) {
  struct Case {
    const char* method;
    Value result;
    std::function<void()> read;
  } cases[] = {
      {"get_roi", Value::tuple({0, 0, 512}), [&] { lab.getRoi(); }},
      {"get_roi", Value::tuple({0, 0, 512, 2.5}), [&] { lab.getRoi(); }},
      {"get_binning", "2x2", [&] { lab.getBinning(); }},
      {"get_filters", Value::list({Value::tuple({1})}), [&] { lab.getFilters(); }},
      {"get_filters", Value::list({Value::tuple({"one", "GFP"})}), [&] { lab.getFilters(); }},
      {"get_power_mw", "high", [&] { lab.getPowerMw(); }},
      {"get_trigger_type", Value(), [&] { lab.getTriggerType(); }},
      {"get_all_settings", Value::list({}), [&] { lab.getAllSettings(); }},
      {"describe_setting", "int", [&] { lab.describeSetting("gain"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} -> {}", c.method, c.result.repr()));
    results_[c.method] = c.result;
    try {
      c.read();
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.method));
    }
  }
}

}  // namespace
}  // namespace vantrel::remote
