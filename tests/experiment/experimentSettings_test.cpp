/*
 * Checks the path of experiment settings from a stored record to run parameters: fitting a record
 * to the numbers of cameras and lights, turning it into text and back, working out the Z range,
 * and building the parameters or naming what is wrong. The tests that build parameters start from
 * an empty record fitted to two cameras and three lights, then set just the fields they are about.
 * Exposure times match lights by position, in the order blue, green, red that Handlers gives, so
 * reordering its lists changes the expected results.
 */
#include "vantrel/experiment/experimentSettings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/lightSource.h"

using namespace vantrel;
using namespace vantrel::experimentSettings;

namespace {

// Fitting works field by field: a usable entry stays, one of the wrong kind, range or length falls
// back to its default, and an absent one such as sliceHeight is filled in. Numbers typed by the
// user stay text, so "5" is not turned into 5.
TEST(ExperimentSettings, StoredRecordsAreFittedToTheInstrument) {
  Value::Map stored;
  stored.set("numReps", "5");
  stored.set("ZPositionMode", 7);                                            // no such mode
  stored.set("simultaneousExposureTimes", Value::list({"10", "20"}));       // two lights, three now
  stored.set("sequencedExposureSettings", Value::list({Value::list({"1", "2", "3"})}));  // one camera: fits
  stored.set("shouldExposeSimultaneously", "yes");                          // wrong kind
  Value::Map fit = fitCommonRecord(stored, 1, 3);
  EXPECT_EQ(fit.at("numReps"), Value("5"));
  EXPECT_EQ(fit.at("ZPositionMode"), Value(0));
  EXPECT_EQ(fit.at("simultaneousExposureTimes"), Value::list({"", "", ""}));
  EXPECT_EQ(fit.at("sequencedExposureSettings"), Value::list({Value::list({"1", "2", "3"})}));
  EXPECT_EQ(fit.at("shouldExposeSimultaneously"), Value(true));
  EXPECT_EQ(fit.at("sliceHeight"), Value(".15"));
  // The same record with two cameras: one stored row no longer matches, so the whole table goes
  // blank and the row 1, 2, 3 is not carried over to the first camera.
  EXPECT_EQ(fitCommonRecord(stored, 2, 3).at("sequencedExposureSettings"),
            Value::list({Value::list({"", "", ""}), Value::list({"", "", ""})}));

  Value::Map multi = fitMultiSiteRecord({}, 2);
  EXPECT_EQ(multi.at("lightFrequencies"), Value::list({"1", "1"}));
  EXPECT_EQ(multi.at("numCycles"), Value("10"));
  EXPECT_EQ(multi.at("shouldOptimizeSiteOrder"), Value(true));
}

TEST(ExperimentSettings, FileNamesAndSettingsFiles) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026. The one-digit
  // hour, minute and second check the zero padding.
  t.tm_year = 126, t.tm_mon = 11, t.tm_mday = 15, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 7;
  EXPECT_EQ(generateFilename(t, "cells"), "20261215-090507_cells");
  EXPECT_EQ(generateFilename(t, ""), "20261215-090507");

  Value::Map settings;
  settings.set("experimentType", "Stuttered Z-stack");
  settings.set("stackHeight", "4");
  settings.set("label", "µm \"x\"");
  // Text "10" and number 2.5 sit side by side because the kind of each value must survive the
  // round trip, as must an empty string next to a null.
  settings.set("times", Value::list({"", "10", 2.5, true, Value()}));
  settings.set("experimentSpecificValues", Value::map({{"numSlices", 3}}));
  const std::string text = toFileText(settings);
  // The comparison is literal, so it also fixes the key order (as set), the spacing, and the
  // escaping of non-ASCII characters and quotes.
  EXPECT_EQ(text,
            "{\"experimentType\": \"Stuttered Z-stack\", \"stackHeight\": \"4\", \"label\": \"\\u00b5m \\\"x\\\"\", "
            "\"times\": [\"\", \"10\", 2.5, true, null], \"experimentSpecificValues\": {\"numSlices\": 3}}");

  // Read back, also spread over lines.
  std::string spread = text;
  // Both strings are two characters long, so stepping on by 2 lands just behind the replacement.
  // No stored string contains a comma and a space; one that did would get a line break inside its
  // value.
  for (size_t at = 0; (at = spread.find(", ", at)) != std::string::npos; at += 2) spread.replace(at, 2, ",\n");
  for (const std::string& t2 : {text, spread}) {
    Value::Map back = fromFileText(t2);
    EXPECT_EQ(Value(back), Value(settings)) << t2;
  }
  // Text that breaks off and well-formed text whose top level is a list end in the same exception.
  EXPECT_THROW(fromFileText("{\"a\": "), BadSettingsFile);
  EXPECT_THROW(fromFileText("[1, 2]"), BadSettingsFile);
}

TEST(ExperimentSettings, ZRanges) {
  struct Case {
    int mode;
    double height, slice;
    double bottom, outHeight, outSlice;
  } cases[] = {
      {0, 4, .15, 98, 4, .15},        // current is centre
      {1, 4, .15, 100, 4, .15},       // current is bottom
      {2, 4, .15, 90, 20, .15},       // saved bottom 90, top 110
      {0, 0, .15, 100, 1e-6, 1e-6},   // a flat stack
  };
  // With the current Z at 100, mode 0 gives 100 - 4 / 2 = 98, while mode 2 ignores the height of 4
  // and uses 110 - 90 = 20. The flat stack gets a tiny non-zero height and slice, but its bottom
  // stays at 100: a shift by half of 1e-6 would fail this comparison.
  for (const Case& c : cases) {
    ZRange r = zRange(c.mode, 100, c.height, c.slice, {90, 110});
    EXPECT_DOUBLE_EQ(r.bottom, c.bottom) << c.mode;
    EXPECT_DOUBLE_EQ(r.height, c.outHeight) << c.mode;
    EXPECT_DOUBLE_EQ(r.sliceHeight, c.outSlice) << c.mode;
  }
}

struct Handlers {
  std::shared_ptr<CameraHandler> camA, camB;
  std::shared_ptr<LightHandler> blue, green, red;
  Handlers() {
    CameraHandler::Callbacks cc;
    cc.setEnabled = [](const std::string&, bool on) { return on; };
    camA = CameraHandler::create("camA", "cameras", cc, 1);
    camB = CameraHandler::create("camB", "cameras", cc, 1);
    LightHandler::Callbacks lc;
    blue = LightHandler::create("blue", "lights", lc, 405, Decimal(100));
    green = LightHandler::create("green", "lights", lc, 488, Decimal(100));
    red = LightHandler::create("red", "lights", lc, 640, Decimal(100));
  }
  // Lists all the devices whatever is in `on`; that set affects just the answer of isEnabled.
  Instrument instrument(std::set<HandlerPtr> on) const {
    Instrument i;
    i.cameras = {camA, camB};
    i.lights = {blue, green, red};
    // The set is captured by value because the returned Instrument outlives this call's parameter.
    i.isEnabled = [on](const HandlerPtr& h) { return on.count(h) > 0; };
    i.currentZ = 50;
    i.saveDir = "/data/user";
    return i;
  }
};

TEST(ExperimentSettings, RecordBecomesParameters) {
  Handlers h;
  Value::Map record = fitCommonRecord({}, 2, 3);
  record.set("numReps", "3");
  record.set("repDuration", "1.5");
  // Green is both blank here and switched off below, so blue and red are what remains.
  record.set("simultaneousExposureTimes", Value::list({"10", "", "2.5"}));
  record.set("sequencedExposureSettings", Value::list({Value::list({"7", "8", ""}), Value::list({"", "9", "4"})}));

  // Simultaneous: one group of the enabled cameras, a time for every enabled light with text.
  Built built = buildParams(record, "stack.mrc", h.instrument({h.camB, h.blue, h.red}));
  ASSERT_TRUE(built.params) << built.problem;
  const ExperimentParams& p = *built.params;
  EXPECT_EQ(p.numReps, 3);
  EXPECT_DOUBLE_EQ(p.repDuration, 1.5);
  EXPECT_EQ(p.cameras, std::vector<CameraPtr>{h.camB});
  EXPECT_EQ(p.lights, (std::vector<LightPtr>{h.blue, h.red}));
  ASSERT_EQ(p.exposureSettings.size(), 1u);
  ASSERT_EQ(p.exposureSettings[0].lights.size(), 2u);
  EXPECT_EQ(p.exposureSettings[0].lights[0], (std::pair<LightPtr, Decimal>{h.blue, Decimal(10)}));
  EXPECT_EQ(p.exposureSettings[0].lights[1], (std::pair<LightPtr, Decimal>{h.red, Decimal("2.5")}));
  // The default mode 0 centres the stack on the current Z: 50 less half the default height of 4.
  EXPECT_DOUBLE_EQ(p.altBottom, 48);
  EXPECT_EQ(p.savePath, std::filesystem::path("/data/user/stack.mrc"));

  // One group per enabled camera, from its own row.
  record.set("shouldExposeSimultaneously", false);
  built = buildParams(record, "", h.instrument({h.camA, h.camB, h.green, h.red}));
  ASSERT_TRUE(built.params);
  ASSERT_EQ(built.params->exposureSettings.size(), 2u);
  EXPECT_EQ(built.params->exposureSettings[0].cameras, std::vector<CameraPtr>{h.camA});
  // The row of camA is 7, 8, blank: blue is switched off, so its 7 is dropped, and red has no
  // time, which leaves green with 8.
  EXPECT_EQ(built.params->exposureSettings[0].lights,
            (std::vector<std::pair<LightPtr, Decimal>>{{h.green, Decimal(8)}}));
  EXPECT_EQ(built.params->exposureSettings[1].lights,
            (std::vector<std::pair<LightPtr, Decimal>>{{h.green, Decimal(9)}, {h.red, Decimal(4)}}));
  EXPECT_TRUE(built.params->savePath.empty());  // no file name: nothing is saved

  built = buildParams(record, "x", h.instrument({h.blue}));
  EXPECT_FALSE(built.params);
  EXPECT_EQ(built.problem, NO_CAMERAS);
  EXPECT_TRUE(built.noCameras);
}

// Values that cannot make a sensible run are refused before anything moves, naming the field.
TEST(ExperimentSettings, RefusedValuesNameTheirField) {
  Handlers h;
  struct Case {
    const char* key;
    Value value;
    const char* problem;
  } cases[] = {
      {"numReps", "many", "Invalid value for Number of reps."},
      {"numReps", "0", "Invalid value for Number of reps."},
      {"numReps", "-2", "Invalid value for Number of reps."},
      {"simultaneousExposureTimes", Value::list({"10", "", "2.5x"}), "Invalid value for red."},
      {"simultaneousExposureTimes", Value::list({"-1", "", ""}), "Invalid value for blue."},
      {"stackHeight", "80", "The stack from 10.00 to 90.00 um lies beyond the Z stage's soft limits (0.00 to 60.00 um)."},
  };
  // Each case starts from a fresh record, so the field under test is the one bad value. The
  // default stack, 10 to 14 um, lies within the soft limits; a height of 80 reaches 90 and does
  // not.
  for (const Case& c : cases) {
    Value::Map record = fitCommonRecord({}, 2, 3);
    record.set("ZPositionMode", 1);  // the stack starts at the current Z
    record.set(c.key, c.value);
    Instrument instrument = h.instrument({h.camA, h.blue, h.red});
    instrument.currentZ = 10;
    instrument.zSoftLimits = std::pair{0.0, 60.0};
    Built built = buildParams(record, "x", instrument);
    EXPECT_FALSE(built.params) << c.key;
    EXPECT_EQ(built.problem, c.problem) << c.key;
    EXPECT_FALSE(built.noCameras);
  }
  // With one group per camera a light's name alone would be ambiguous, so the message names the
  // camera too.
  Value::Map record = fitCommonRecord({}, 2, 3);
  record.set("shouldExposeSimultaneously", false);
  record.set("sequencedExposureSettings", Value::list({Value::list({"", "", "x"}), Value::list({"", "", ""})}));
  EXPECT_EQ(buildParams(record, "x", h.instrument({h.camA, h.red})).problem, "Invalid value for exposure: red for camA.");
}

}  // namespace
