// The I/O boards' "paths" and "lines" keys, and what a board refuses at construction.
#include "vantrel/devices/ioBoard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testSupport.h"
#include "vantrel/devices/ni6036e.h"
#include "vantrel/devices/piDIO.h"
#include "vantrel/handlers/deviceLink.h"

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

TEST(IoPaths, KindsNamesAndFlipsInConfigurationOrder) {
  // The text also covers a blank after a semicolon, names with spaces, a path without flips and a
  // semicolon at the end.
  IoPaths p = IoPaths::parse("board",
                             "excitation:widefield:0,1|1,0; excitation:TIRF:0,0|1,1;"
                             "objective:60x oil:2,1;objective:10x:;emission:camera left:3,1;");
  // ElementsAre checks the order too: widefield stays ahead of TIRF as written, where sorting by
  // name would swap them.
  EXPECT_THAT(p.excitation, ElementsAre(Pair("widefield", FlipList{{0, 1}, {1, 0}}),
                                        Pair("TIRF", FlipList{{0, 0}, {1, 1}})));
  EXPECT_THAT(p.objective, ElementsAre(Pair("60x oil", FlipList{{2, 1}}), Pair("10x", FlipList{})));
  EXPECT_THAT(p.emission, ElementsAre(Pair("camera left", FlipList{{3, 1}})));
  // An ASSERT, since the next line dereferences the pointer. The three lookups separate a known
  // path with no flips, which gives an empty list, from an unknown name, which gives null.
  ASSERT_NE(IoPaths::find(p.objective, "10x"), nullptr);
  EXPECT_TRUE(IoPaths::find(p.objective, "10x")->empty());
  EXPECT_EQ(IoPaths::find(p.objective, "100x"), nullptr);
  EXPECT_TRUE(IoPaths::parse("board", "").excitation.empty());
}

TEST(IoPaths, BadDefinitionsFailNamingTheDeviceAndTheText) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The rows go from bad flips to bad path structure. An empty flip after a bar is refused, though
  // a wholly empty flip list is accepted above. "1,2" is well formed but out of range, so it has a
  // message of its own.
  const Case cases[] = {
      {"excitation:wide:0,x", "Device 'board': in path 'excitation:wide:0,x', the flip '0,x' is not a mirror number and a state"},
      {"excitation:wide:0,1|2", "the flip '2' is not"},
      {"excitation:wide:0,1,1", "the flip '0,1,1' is not"},
      {"excitation:wide:0.5,1", "the flip '0.5,1' is not"},
      {"excitation:wide:-1,1", "the flip '-1,1' is not"},
      {"excitation:wide:0,1|", "the flip '' is not"},
      {"excitation:wide:1,2", "the flip '1,2' has state 2, not 0 or 1"},
      {"excitation-wide-0,1", "Device 'board': the path 'excitation-wide-0,1' is not kind:name:flips"},
      {"brightfield:lamp:0,1", "has kind 'brightfield', not excitation, objective or emission"},
      {"excitation::0,1", "the path 'excitation::0,1' has no name"},
  };
  // The text is added to the output because the loop goes on after a mismatch, and the message
  // alone may not tell which row failed.
  for (const Case& c : cases)
    EXPECT_THAT(testsupport::failure([&] { IoPaths::parse("board", c.text); }), HasSubstr(c.message)) << c.text;
}

TEST(IoBoard, LinesAndConstructionFailures) {
  // Blanks around the commas go, while the one inside "laser 1" stays.
  EXPECT_THAT(parseLineNames("laser 1, laser 2 ,shutter"), ElementsAre("laser 1", "laser 2", "shutter"));
  EXPECT_TRUE(parseLineNames("").empty());

  // Only the paths vary between the boards built from this, so a refusal comes from the paths
  // text.
  auto config = [](const char* paths) {
    DeviceConfigMap c;
    c.set("ipaddress", Value("127.0.0.1"));
    c.set("port", Value("8000"));
    c.set("lines", Value("a,b"));
    c.set("paths", Value(paths));
    return c;
  };
  RaspberryPi pi("pi board", config("excitation:wide:0,1"));
  EXPECT_THAT(pi.lines(), ElementsAre("a", "b"));
  EXPECT_EQ(pi.link()->address, "127.0.0.1:8000");
  EXPECT_THAT(testsupport::failure([&] { NI6036e("ni board", config("excitation:wide:one,1")); }),
              HasSubstr("Device 'ni board': in path 'excitation:wide:one,1', the flip 'one,1'"));
  // The paths are valid here, which leaves the absent address and port as the reason for the
  // refusal.
  DeviceConfigMap noAddress;
  noAddress.set("paths", Value("excitation:wide:0,1"));
  EXPECT_THAT(testsupport::failure([&] { RaspberryPi("pi board", noAddress); }),
              HasSubstr("Device 'pi board' needs the keys 'ipaddress' and 'port'"));
}

}  // namespace
}  // namespace vantrel
