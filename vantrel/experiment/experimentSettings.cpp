/*
 * Turns the experiment settings held as a keyed record of mostly typed-in texts into
 * ExperimentParams, and reads and writes such records as JSON text. Fitting lays a stored record
 * over defaults sized for the cameras and lights at hand, so later code can index its lists
 * without checks. buildParams does that fitting itself, then parses the texts, works out the Z
 * range and returns either parameters or a message for the user. It takes the hardware state as an
 * Instrument, which instrumentNow fills from the live devices.
 */
#include "vantrel/experiment/experimentSettings.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "vantrel/depot.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/handlers/stagePositioner.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/files.h"
#include "vantrel/util/decimal.h"
#include "vantrel/util/jsonValue.h"
#include "vantrel/util/numberText.h"

namespace vantrel::experimentSettings {

using numberText::parseDouble;
using numberText::parseInt;
using numberText::trim;

namespace {

// The same index selects Z in the depot's sorted movers and in the stageMover calls.
constexpr int Z_AXIS = 2;

Value emptyTexts(size_t n) { return Value(Value::List(n, Value(""))); }

// Accepts a null pointer, so the result of Map::find can be passed straight in.
bool isTextList(const Value* v, size_t n) {
  if (!v || !v->isSequence() || v->size() != n) return false;
  for (const Value& item : v->asList())
    if (!item.isString()) return false;
  return true;
}

// Stored values of the same kind as their defaults replace them; others are dropped.
Value::Map fitted(const Value::Map& defaults, const Value::Map& stored) {
  Value::Map out = defaults;
  // Walking the defaults rather than the stored record means unknown stored keys never reach the
  // result.
  for (const auto& [key, value] : defaults) {
    const Value* s = stored.find(key);
    if (!s) continue;
    bool sameKind = s->kind() == value.kind() || (value.isString() && s->isString()) ||
                    (value.isInt() && s->isInt() && !s->isBool());
    // Lists stay at their defaults here because a matching kind says nothing about length or
    // items; the callers check those with isTextList and copy them over themselves.
    if (sameKind && !value.isSequence()) out.set(key, *s);
  }
  return out;
}

void writeString(std::string& out, const std::string& text) {
  // nlohmann escapes control characters and, with ensure_ascii, everything outside ASCII as
  // \uXXXX (surrogate pairs above the basic plane).
  out += nlohmann::json(text).dump(-1, ' ', true);
}

// Appends to out recursively and throws on a value JSON cannot hold, by which time out may already
// contain part of the text.
void writeValue(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::None: out += "null"; return;
    case Value::Kind::Bool: out += v.asBool() ? "true" : "false"; return;
    case Value::Kind::Int: out += std::to_string(v.asInt()); return;
    case Value::Kind::Float:
    case Value::Kind::Decimal: {
      double d = v.asDouble();
      // JSON has no notation for NaN or infinity, and nlohmann would quietly write null for them.
      if (!std::isfinite(d)) throw std::invalid_argument(fmt::format("cannot write {} into a settings file", v.repr()));
      out += nlohmann::json(d).dump();
      return;
    }
    case Value::Kind::String: writeString(out, v.asString()); return;
    case Value::Kind::List:
    // JSON has a single array type, so the difference between a list and a tuple is lost in the
    // text.
    case Value::Kind::Tuple: {
      out += '[';
      bool first = true;
      for (const Value& item : v.asList()) {
        if (!first) out += ", ";
        first = false;
        writeValue(out, item);
      }
      out += ']';
      return;
    }
    case Value::Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.asMap()) {
        if (!first) out += ", ";
        first = false;
        // JSON object keys must be strings, so other keys are written in their text form.
        writeString(out, key.isString() ? key.asString() : key.str());
        out += ": ";
        writeValue(out, item);
      }
      out += '}';
      return;
    }
    default:
      throw std::invalid_argument(fmt::format("cannot write a {} into a settings file", Value::kindName(v.kind())));
  }
}


// Gives no value for a negative number or for text that Decimal rejects; zero is accepted.
std::optional<Decimal> exposureTime(const Value& text) {
  try {
    Decimal d(std::string(trim(text.str())));
    if (d < Decimal(0)) return std::nullopt;
    return d;
  } catch (...) {
    return std::nullopt;
  }
}

// Thrown by the lightPairs lambda to leave its loop and its caller's at once; buildParams catches
// it and returns the message, so it never escapes this code.
struct Refused {
  std::string message;
};

}  // namespace

// The exposure table has one row per camera and one text per light, so 2 cameras and 3 lights give
// two rows of three blanks. Stored exposure lists are matched by size alone: after a change in the
// number of devices they fall back to blanks.
Value::Map fitCommonRecord(const Value::Map& stored, size_t numCameras, size_t numLights) {
  Value::Map defaults;
  defaults.set("filenameSuffix", "");
  defaults.set("numReps", "1");
  defaults.set("repDuration", "0");
  defaults.set("sequencedExposureSettings", Value(Value::List(numCameras, emptyTexts(numLights))));
  defaults.set("shouldExposeSimultaneously", true);
  defaults.set("simultaneousExposureTimes", emptyTexts(numLights));
  defaults.set("sliceHeight", ".15");
  defaults.set("stackHeight", "4");
  defaults.set("ZPositionMode", 0);
  Value::Map out = fitted(defaults, stored);

  if (const Value* times = stored.find("simultaneousExposureTimes"); isTextList(times, numLights))
    out.set("simultaneousExposureTimes", *times);
  if (const Value* rows = stored.find("sequencedExposureSettings");
      rows && rows->isSequence() && rows->size() == numCameras) {
    // One unfit row rejects the whole table, so stored rows are never mixed with blank ones.
    bool fits = true;
    for (const Value& row : rows->asList()) fits = fits && isTextList(&row, numLights);
    if (fits) out.set("sequencedExposureSettings", *rows);
  }
  // The mode is certain to be an integer here, since fitted only lets through the kind of the
  // default.
  if (int64_t mode = out.at("ZPositionMode").asInt(); mode < 0 || mode >= int64_t(Z_POSITION_MODES.size()))
    out.set("ZPositionMode", 0);
  return out;
}

Value::Map fitMultiSiteRecord(const Value::Map& stored, size_t numLights) {
  Value::Map defaults;
  defaults.set("numCycles", "10");
  defaults.set("cycleDuration", "60");
  defaults.set("delayBeforeStarting", "0");
  defaults.set("delayBeforeImaging", "0");
  defaults.set("fileBase", "");
  defaults.set("shouldCustomizeLightFrequencies", false);
  defaults.set("shouldOptimizeSiteOrder", true);
  defaults.set("lightFrequencies", Value(Value::List(numLights, Value("1"))));
  Value::Map out = fitted(defaults, stored);
  if (const Value* f = stored.find("lightFrequencies"); isTextList(f, numLights)) out.set("lightFrequencies", *f);
  return out;
}

// The fields have fixed width and run from year to second, so names sort in order of time.
std::string generateFilename(const std::tm& local, const std::string& suffix) {
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
  return suffix.empty() ? std::string(stamp) : fmt::format("{}_{}", stamp, suffix);
}

std::string toFileText(const Value::Map& settings) {
  std::string out;
  writeValue(out, Value(settings));
  return out;
}

// Lines are joined with spaces before parsing, so a raw line break inside a quoted string, which
// JSON forbids, becomes a space instead of an error. Empty text fails to parse and is reported as
// BadSettingsFile.
Value::Map fromFileText(std::string_view text) {
  std::string joined;
  size_t start = 0;
  // The last line needs no newline: end is then the text's size, and start moves one past it,
  // which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!joined.empty()) joined += ' ';
    joined += line;
    start = end + 1;
  }
  nlohmann::ordered_json parsed;
  try {
    parsed = nlohmann::ordered_json::parse(joined);
  } catch (const nlohmann::json::exception& e) {
    throw BadSettingsFile(fmt::format("The experiment settings file is not valid JSON: {}", e.what()));
  }
  if (!parsed.is_object()) throw BadSettingsFile("The experiment settings file does not hold a JSON object.");
  return valueFromJson(parsed).asMap();
}

// Mode 1 starts the stack at the current Z, mode 2 spans the saved bottom and top and ignores
// stackHeight, and other modes centre it on the current Z. At Z 100 with height 4, mode 0 gives
// bottom 98; saved positions 10 and 25 in mode 2 give bottom 10 and height 15.
ZRange zRange(int mode, double currentZ, double stackHeight, double sliceHeight,
              std::pair<double, double> savedBottomTop) {
  ZRange r{0, stackHeight, sliceHeight};
  switch (mode) {
    case 1: r.bottom = currentZ; break;
    case 2:
      r.bottom = savedBottomTop.first;
      r.height = savedBottomTop.second - savedBottomTop.first;
      break;
    default: r.bottom = currentZ - stackHeight / 2; break;
  }
  // A flat stack gets the same tiny value for height and slice, so their ratio is 1 whatever slice
  // height was entered, even 0.
  if (r.height == 0) r.height = r.sliceHeight = 1e-6;
  return r;
}

// Bad input comes back as a message without parameters rather than as an exception.
Built buildParams(const Value::Map& record, const std::string& filename, const Instrument& instrument) {
  // Without an isEnabled callback every handler counts as disabled, which ends in the NO_CAMERAS
  // answer.
  auto enabled = [&](const HandlerPtr& h) { return instrument.isEnabled ? instrument.isEnabled(h) : false; };
  ExperimentParams p;
  for (const CameraPtr& c : instrument.cameras)
    if (enabled(c)) p.cameras.push_back(c);
  if (p.cameras.empty()) return {std::nullopt, NO_CAMERAS, true};
  for (const LightPtr& l : instrument.lights)
    if (enabled(l)) p.lights.push_back(l);

  // Sized by all devices, not just the enabled ones, because the stored texts are matched to
  // devices by position.
  const Value::Map fit = fitCommonRecord(record, instrument.cameras.size(), instrument.lights.size());
  // `field` names the exposure field as the dialog does, for the message.
  auto lightPairs = [&](const Value& texts, const std::function<std::string(const LightPtr&)>& field) {
    std::vector<std::pair<LightPtr, Decimal>> pairs;
    for (size_t i = 0; i < instrument.lights.size(); ++i) {
      const LightPtr& light = instrument.lights[i];
      // A blank text leaves the light out of the exposure, while "0" keeps it with a time of zero.
      // Texts of disabled lights are not checked, so a bad one there does not block the run.
      if (!enabled(light) || trim(texts[i].str()).empty()) continue;
      auto time = exposureTime(texts[i]);
      if (!time) throw Refused{fmt::format("Invalid value for {}.", field(light))};
      pairs.emplace_back(light, *time);
    }
    return pairs;
  };
  try {
    if (fit.at("shouldExposeSimultaneously").truthy()) {
      p.exposureSettings.push_back({p.cameras, lightPairs(fit.at("simultaneousExposureTimes"),
                                                          [](const LightPtr& l) { return l->name; })});
    } else {
      const Value& rows = fit.at("sequencedExposureSettings");
      for (size_t c = 0; c < instrument.cameras.size(); ++c) {
        const CameraPtr& camera = instrument.cameras[c];
        // Skipping inside the loop keeps c in step with the rows: if only the second camera is
        // enabled, it still reads rows[1].
        if (!enabled(camera)) continue;
        // A camera whose light texts are all blank still gets its own group, with no lights.
        p.exposureSettings.push_back({{camera}, lightPairs(rows[c], [&](const LightPtr& l) {
                                        return fmt::format("exposure: {} for {}", l->name, camera->name);
                                      })});
      }
    }
  } catch (const Refused& r) {
    return {std::nullopt, r.message};
  }

  auto reps = parseInt(fit.at("numReps").str());
  // The range is checked on the wider parsed number, before the cast to int could change it.
  if (!reps || *reps < 1 || *reps > INT32_MAX) return {std::nullopt, "Invalid value for Number of reps."};
  p.numReps = static_cast<int>(*reps);
  // Unlike the number of reps, an unreadable duration is not refused but becomes 0, meaning no
  // wait between repeats. Unreadable heights below become 0 as well.
  p.repDuration = parseDouble(fit.at("repDuration").str()).value_or(0);
  p.zPositioner = instrument.zPositioner;
  ZRange z = zRange(static_cast<int>(fit.at("ZPositionMode").asInt()), instrument.currentZ,
                    parseDouble(fit.at("stackHeight").str()).value_or(0),
                    parseDouble(fit.at("sliceHeight").str()).value_or(0), instrument.savedBottomTop);
  // Checked on the finished range, so it covers every mode. With limits 0 to 100, a stack of 4
  // centred on 99 runs from 97 to 101 and is refused; ending exactly on a limit is allowed.
  if (instrument.zSoftLimits) {
    auto [low, high] = *instrument.zSoftLimits;
    double top = z.bottom + z.height;
    if (z.bottom < low || top > high)
      return {std::nullopt,
              fmt::format("The stack from {:.2f} to {:.2f} um lies beyond the Z stage's soft limits ({:.2f} to {:.2f} um).",
                          z.bottom, top, low, high)};
  }
  p.altBottom = z.bottom;
  p.zHeight = z.height;
  p.sliceHeight = z.sliceHeight;
  // With no filename savePath stays empty, and the run saves nothing.
  if (!filename.empty()) p.savePath = instrument.saveDir / filename;
  return {std::move(p), {}};
}

// The Z position and limits are read once here, so they go stale if the stage moves before
// buildParams; the enabled states are asked for at each call.
Instrument instrumentNow(std::vector<CameraPtr> cameras, std::vector<LightPtr> lights,
                         std::pair<double, double> savedBottomTop) {
  Instrument instrument;
  instrument.cameras = std::move(cameras);
  instrument.lights = std::move(lights);
  instrument.isEnabled = [](const HandlerPtr& h) {
    if (auto c = std::dynamic_pointer_cast<CameraHandler>(h)) return c->getIsEnabled();
    if (auto l = std::dynamic_pointer_cast<LightHandler>(h)) return l->getIsEnabled();
    return false;
  };
  auto movers = depot().getSortedStageMovers();
  // Must come before back(), which is undefined on an empty list.
  if (movers[Z_AXIS].empty()) throw std::runtime_error("There is no Z stage to move through the stack.");
  instrument.zPositioner = std::static_pointer_cast<PositionerHandler>(movers[Z_AXIS].back());
  instrument.currentZ = stageMover::get().getPositionForAxis(Z_AXIS);
  instrument.savedBottomTop = savedBottomTop;
  instrument.saveDir = files::getUserSaveDir();
  auto limits = stageMover::get().getSoftLimitsForAxis(Z_AXIS);
  // Puts the lower limit first whichever way round the stage reports them, as the check in
  // buildParams relies on that order.
  instrument.zSoftLimits = std::pair{std::min(limits.first, limits.second), std::max(limits.first, limits.second)};
  return instrument;
}

}  // namespace vantrel::experimentSettings
