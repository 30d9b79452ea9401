// A file written by the data saver, read by an independent implementation (Python's mrcfile, run
// as a child process): sections in camera-fastest order, pixel values, voxel size and the
// extended-header records byte for byte.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/interop/mrcPeer.h"
#include "tests/util/mrcTestArrays.h"
#include "vantrel/depot.h"
#include "vantrel/events.h"
#include "vantrel/experiment/dataSaver.h"
#include "vantrel/handlers/camera.h"
#include "vantrel/handlers/objective.h"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::ScratchDir;

using testsupport::runPeer;

std::shared_ptr<CameraHandler> makeCamera(const std::string& name, double wavelength) {
  CameraHandler::Callbacks cb;
  cb.setEnabled = [](const std::string&, bool on) { return on; };
  cb.getImageSize = [](const std::string&) { return std::pair{4, 3}; };
  auto cam = CameraHandler::create(name, "cameras", cb, TRIGGER_AFTER);
  cam->updateFilter(std::nullopt, wavelength);
  return cam;
}

// Image `number` of camera c: 12 pixels from c * 10000 + number * 100.
uint16_t pixelOf(int c, int number, int i) { return static_cast<uint16_t>(c * 10000 + number * 100 + i); }

void appendWord(std::string& hex, uint32_t word) {
  for (int b = 0; b < 4; ++b) hex += fmt::format("{:02x}", (word >> (std::endian::native == std::endian::big ? 24 - 8 * b : 8 * b)) & 0xff);
}

TEST(DataSaverInterop, MrcfileReadsTheSavedRun) {
  events::resetBus();
  resetDepot();
  OrderedMap<std::string, ObjectiveSpec> objectives;
  objectives.set("100x", ObjectiveSpec{0.25, {}, {}, {1, 1, 1}, 0});
  depot().addHandler(ObjectiveHandler::create("objective", "miscellaneous", objectives, "100x"), nullptr);
  ScratchDir dir;
  const fs::path path = dir / "saved.mrc";
  {
    // A: 3 images per repeat, the first a throw-away; B: 2 per repeat. 2 repeats.
    auto a = makeCamera("A", 525), b = makeCamera("B", 610);
    DataSaver saver({a, b}, 2, {{"A", 3}, {"B", 2}}, {{"A", {1}}}, {}, path, 0.5, {"interop"}, {{"A", 488}, {"B", 561}});
    saver.startCollecting();
    for (int n = 1; n <= 6; ++n) {
      for (auto [c, cam] : {std::pair{0, a}, std::pair{1, b}}) {
        if (c == 1 && n > 4) continue;
        auto img = std::make_shared<NdArray>(
            testsupport::makeArray<uint16_t>({3, 4}, [c, n](size_t i) { return pixelOf(c, n, int(i)); }));
        events::publish(events::named(events::NEW_IMAGE, cam->name), {Value(std::shared_ptr<const NdArray>(img)), 10.0 + n + c * 0.25});
      }
    }
    saver.executeAndSave();
  }

  // Section (t, z, c) holds camera c's image number: A keeps 2, 3, 5, 6; B keeps 1 to 4.
  const int kept[2][4] = {{2, 3, 5, 6}, {1, 2, 3, 4}};
  std::vector<json> values;
  std::string ext;
  for (int t = 0; t < 2; ++t)
    for (int z = 0; z < 2; ++z)
      for (int c = 0; c < 2; ++c) {
        const int number = kept[c][t * 2 + z];
        for (int i = 0; i < 12; ++i) values.push_back(pixelOf(c, number, i));
        for (int k = 0; k < SAVER_RECORD_INTS; ++k) appendWord(ext, 0);
        const std::map<int, float> set = {{1, float(number + c * 0.25 - 1)}, {5, float(pixelOf(c, number, 0))},
                                          {6, float(pixelOf(c, number, 11))}, {10, c == 0 ? 488.f : 561.f},
                                          {11, c == 0 ? 525.f : 610.f}, {12, 1.f}};
        for (int k = 0; k < SAVER_RECORD_FLOATS; ++k)
          appendWord(ext, std::bit_cast<uint32_t>(set.count(k) ? set.at(k) : 0.f));
      }

  json peer = runPeer(dir, {"read", path.string()});
  EXPECT_EQ(peer["shape"], json::array({8, 3, 4}));
  EXPECT_EQ(peer["mode"], 6);
  EXPECT_EQ(peer["voxel"], json::array({0.25, 0.25, 0.5}));
  EXPECT_EQ(peer["ext"], ext);
  EXPECT_EQ(peer["values"], json(values));
  events::resetBus();
  resetDepot();
}

}  // namespace
}  // namespace vantrel
