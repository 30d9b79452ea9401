// A Z-stack run on the simulated instrument, its file read by an independent implementation
// (Python's mrcfile, run as a child process): shape, pixel type, titles, the extended-header
// record of every section and every pixel.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <map>

#include "experiment/simulatedInstrument.h"
#include "tests/interop/mrcPeer.h"
#include "vantrel/experiment/dataSaver.h"
#include "vantrel/experiment/zStack.h"

namespace vantrel {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::StartsWith;

void appendWord(std::string& hex, uint32_t word) {
  for (int b = 0; b < 4; ++b)
    hex += fmt::format("{:02x}", (word >> (std::endian::native == std::endian::big ? 24 - 8 * b : 8 * b)) & 0xff);
}

TEST(ZStackFileInterop, MrcfileReadsTheStackOfTwoCamerasOverTwoRepeats) {
  testsupport::SimulatedInstrument instrument;
  testsupport::ScratchDir dir;
  const auto path = dir / "stack.mrc";
  auto p = instrument.params(2, 1, 1, path);  // 2 slices, 2 repeats, camA then camB
  const float emission[2] = {525, 610}, excitation[2] = {405, 561};
  p.cameras[0]->updateFilter(std::nullopt, emission[0]);
  p.cameras[1]->updateFilter(std::nullopt, emission[1]);
  auto experiment = std::make_shared<ZStackExperiment>(p);
  ASSERT_TRUE(experiment->run());
  experiment->waitUntilComplete();

  // Section (repeat, slice, camera) holds that camera's image n = 2 repeat + slice + 1, whose
  // pixels are 1000 (camera + 1) + n and whose time stamp is n.
  std::vector<json> values;
  std::string ext;
  for (int rep = 0; rep < 2; ++rep)
    for (int z = 0; z < 2; ++z)
      for (int c = 0; c < 2; ++c) {
        const int n = 2 * rep + z + 1;
        const int pixel = 1000 * (c + 1) + n;
        for (int i = 0; i < 12; ++i) values.push_back(pixel);
        for (int k = 0; k < SAVER_RECORD_INTS; ++k) appendWord(ext, 0);
        const std::map<int, float> set = {{1, float(n - 1)},    {5, float(pixel)},        {6, float(pixel)},
                                          {10, excitation[c]}, {11, emission[c]}, {12, 1.f}};
        for (int k = 0; k < SAVER_RECORD_FLOATS; ++k)
          appendWord(ext, std::bit_cast<uint32_t>(set.count(k) ? set.at(k) : 0.f));
      }

  json peer = testsupport::runPeer(dir, {"read", path.string()});
  EXPECT_EQ(peer["shape"], json::array({8, 3, 4}));
  EXPECT_EQ(peer["mode"], 6);
  EXPECT_EQ(peer["ext"], ext);
  EXPECT_EQ(peer["values"], json(values));

  json titles = testsupport::runPeer(dir, {"titles", path.string()})["titles"];
  ASSERT_GE(titles.size(), 3u);
  EXPECT_THAT(titles[0].get<std::string>(), StartsWith("Date & time: "));
  // Written with the stage at the bottom of the stack; X and Y have not moved since.
  auto xyz = stageMover::get().getPosition();
  EXPECT_THAT(titles[0].get<std::string>(),
              ::testing::EndsWith(fmt::format("; pos: ['{:.2f}', '{:.2f}', '10.00']", xyz[0], xyz[1])));
  EXPECT_EQ(titles[1], "two cameras");
  EXPECT_THAT(titles, Contains(json("[light source: 405.0: 10.000ms;561.0: 4.000ms]")));
}

}  // namespace
}  // namespace vantrel
