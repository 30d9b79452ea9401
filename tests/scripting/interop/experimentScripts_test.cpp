// Every experiment type the program offers, run from a script on the simulated instrument as a
// headless run would, with its file read by an independent reader (Python's mrcfile in a child
// process); and an ImmediateModeExperiment written in Python saving its own file.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "experiment/simulatedInstrument.h"
#include "scripting/scriptRun.h"
#include "tests/interop/mrcPeer.h"
#include "vantrel/experiment/registry.h"
#include "vantrel/interfaces/imager.h"
#include "vantrel/scripting/headlessRun.h"

namespace vantrel {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

// Both cameras and both stack lights on, as a user switches them before a run.
constexpr const char* PREAMBLE = R"(
import sys, vantrel
depot = vantrel.depot()
for name in ("camA", "camB", "405", "561"):
    depot[name].setEnabled(True)
SETTINGS = {"numReps": 2, "stackHeight": 1, "sliceHeight": 1, "ZPositionMode": "Current is bottom",
            "shouldExposeSimultaneously": False,
            "sequencedExposureSettings": {"camA": {"405": 10}, "camB": {"561": 4}}}
)";

class ExperimentScripts : public ::testing::Test {
 protected:
  ExperimentScripts() { scripting::startInstrument(nullptr, false); }
  ~ExperimentScripts() override {
    imager::reset();
  }
  // Every plane of the file is one LineCamera image: all its pixels 1000 x camera + image number.
  json readChecked(const std::filesystem::path& path, int planes) {
    json peer = testsupport::runPeer(dir_, {"read", path.string()});
    EXPECT_EQ(peer["shape"], json::array({planes, 3, 4})) << path;
    const auto& values = peer["values"];
    for (size_t plane = 0; plane < size_t(planes) && values.size() == size_t(planes) * 12; ++plane) {
      int first = values[plane * 12].get<int>();
      EXPECT_TRUE(first / 1000 == 1 || first / 1000 == 2) << "plane " << plane << ": " << first;
      for (size_t i = 1; i < 12; ++i) EXPECT_EQ(values[plane * 12 + i], first) << "plane " << plane;
    }
    return peer;
  }

  testsupport::SimulatedInstrument instrument_;
  testsupport::ScratchDir dir_;
};

TEST_F(ExperimentScripts, EveryRegisteredTypeRunsFromAScriptAndWritesAFileMrcfileReads) {
  struct TypeCase {
    std::string type;
    std::string extra;  // keyword arguments of vantrel.experiment
    int planes;         // 0: as many as the run made, at least one per camera; -1: no file
    // A correction file instead of a data file: the value of each of its planes.
    std::vector<double> correction = {};
  };
  const std::vector<TypeCase> cases = {
      {"Z-stack", "", 8},  // 2 repeats x 2 slices x 2 cameras
      // Sweeps Z with the shutters open and takes no images: nothing to save. Its table moves the
      // piezo to two places at one time, which the board refuses, so the run stops at once.
      {"Open-shutter sweep", "", -1},
      // camA's dark offset (images 1 and 2 of the dark series), its gain, then camB's: each
      // LineCamera image is one count up on the one before, so the gains are 1.
      {"Offset/gain correction file", "numExposures=2, numCollections=3", 4, {1001.5, 1, 2001.5, 1}},
      // Time after time, camera after camera, as the header declares; one image per time.
      {"Response map correction file", "numExposures=1, exposureTimes=[1, 2.5]", 4, {1001, 2001, 1002, 2002}},
      {"Stuttered Z-stack", "sampleRates=[(0.05, 1)]", 8},
      {"Example opto script",
       "lightToSequence={'opto1': [(0, 0.02)]}, lightToIsOnDuringAcquisition={'opto2': True}", 8},
      {"RotatorSweep", "polarizerHandler=depot['SI polarizer'], vSteps=3, startV=0, maxV=3", 0},
      // 2 repeats x 2 slices x angles x phases x 2 cameras.
      {"Structured Illumination", "numAngles=1", 40},
      {"2D Structured Illumination", "", 72},
      {"SIM Flux", "numAngles=2, numPhases=2, collectionOrder='Z, Phase, Angle'", 32},
  };
  // A type added to the program needs its case here.
  std::vector<std::string> registered;
  for (auto& m : getExperimentModules()) registered.push_back(m.EXPERIMENT_NAME);
  std::vector<std::string> covered;
  for (auto& c : cases) covered.push_back(c.type);
  EXPECT_EQ(registered, covered);

  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.type);
    // Image numbers count from 1 in each run, so a correction's values are known.
    instrument_.camera("camA").count = instrument_.camera("camB").count = 0;
    const auto path = dir_ / (std::to_string(&c - cases.data()) + ".mrc");
    auto r = testsupport::runScript(dir_, std::string(PREAMBLE) + fmt::format(R"(
experiment = vantrel.experiment("{}", SETTINGS, file=sys.argv[1]{}{})
files = experiment.run(fastRepeats=True)
print(files == ([] if {} else [sys.argv[1]]), vantrel.isRunning())
)", c.type, c.extra.empty() ? "" : ", ", c.extra, c.planes < 0 ? "True" : "False"), {path.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "True False\n");
    if (c.planes < 0) {
      EXPECT_FALSE(std::filesystem::exists(path));
    } else if (!c.correction.empty()) {
      json peer = testsupport::runPeer(dir_, {"read", path.string()});
      EXPECT_EQ(peer["shape"], json::array({c.planes, 3, 4}));
      const auto& values = peer["values"];
      ASSERT_EQ(values.size(), c.correction.size() * 12);
      for (size_t plane = 0; plane < c.correction.size(); ++plane)
        for (size_t i = 0; i < 12; ++i) EXPECT_EQ(values[plane * 12 + i].get<double>(), c.correction[plane]) << plane;
    } else if (c.planes) {
      readChecked(path, c.planes);
    } else {
      json peer = testsupport::runPeer(dir_, {"read", path.string()});
      ASSERT_EQ(peer["shape"].size(), 3u);
      EXPECT_GE(peer["shape"][0].get<int>(), 2);
      readChecked(path, peer["shape"][0].get<int>());
    }
  }
}

TEST_F(ExperimentScripts, TheZStackFileHoldsEachCamerasImagesInOrder) {
  const auto path = dir_ / "stack.mrc";
  auto r = testsupport::runScript(dir_, std::string(PREAMBLE) + R"(
run = vantrel.experiment("Z-stack", SETTINGS, file=sys.argv[1]).start(fastRepeats=True)
print(run.wait(timeout=60), run.files == [sys.argv[1]])
)", {path.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "True True\n");
  json peer = readChecked(path, 8);
  // Section (repeat, slice, camera) holds that camera's image n = 2 repeat + slice + 1.
  for (int rep = 0; rep < 2; ++rep)
    for (int z = 0; z < 2; ++z)
      for (int cam = 0; cam < 2; ++cam)
        EXPECT_EQ(peer["values"][((rep * 2 + z) * 2 + cam) * 12], 1000 * (cam + 1) + 2 * rep + z + 1);
}

TEST_F(ExperimentScripts, QuestionsAreAnsweredByTheCallOrRaised) {
  const auto path = dir_ / "taken.mrc";
  std::ofstream(path) << "an earlier run";
  auto r = testsupport::runScript(dir_, std::string(PREAMBLE) + R"(
SETTINGS["repDuration"] = 0.001  # shorter than one repeat takes
def attempt(**answers):
    return vantrel.experiment("Z-stack", SETTINGS, file=sys.argv[1]).start(**answers)
for answers in ({}, {"overwrite": True}):
    try:
        attempt(**answers)
    except vantrel.QuestionError as e:
        print(str(e).splitlines()[-1])
print(attempt(overwrite=True, fastRepeats=False))
experiment = vantrel.experiment("Z-stack", SETTINGS, file=sys.argv[1])
print(experiment.run(overwrite=True, fastRepeats=True) == [sys.argv[1]])
try:
    experiment.start(overwrite=True, fastRepeats=True)
except RuntimeError as e:
    print(e)
)", {path.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Answer with overwrite=True or overwrite=False.\n"
            "Answer with fastRepeats=True or fastRepeats=False.\n"
            "None\n"
            "True\n"
            "This experiment has been started before: build a new one for another run.\n");
  readChecked(path, 8);
}

TEST_F(ExperimentScripts, BadSettingsAreRefusedNamingTheField) {
  auto r = testsupport::runScript(dir_, std::string(PREAMBLE) + R"(
cases = [({"numReps": "many"}, ValueError), ({"numReps": [2]}, TypeError), ({"stackHieght": 1}, ValueError),
         ({"simultaneousExposureTimes": {"999": 5}}, ValueError), ({"ZPositionMode": 7}, ValueError)]
for settings, kind in cases:
    try:
        vantrel.experiment("Z-stack", settings, file="")
        print("accepted", settings)
    except kind as e:
        print(e)
try:
    vantrel.experiment("No such type")
except ValueError as e:
    print(str(e).split(";")[0])
)");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Invalid value for Number of reps.\n"));
  EXPECT_THAT(r.out, HasSubstr("numReps must be a number or text, not list\n"));
  EXPECT_THAT(r.out, HasSubstr("Unknown experiment setting stackHieght\n"));
  EXPECT_THAT(r.out, HasSubstr("simultaneousExposureTimes: there is no light source named 999\n"));
  EXPECT_THAT(r.out, HasSubstr("ZPositionMode must be one of"));
  EXPECT_THAT(r.out, HasSubstr("There is no experiment type No such type\n"));
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("accepted")));
}

TEST_F(ExperimentScripts, APythonImmediateModeExperimentSavesWhatItsRepsTake) {
  const auto path = dir_ / "immediate.mrc";
  auto r = testsupport::runScript(dir_, std::string(PREAMBLE) + R"(
board = depot["board"]

class Snapper(vantrel.ImmediateModeExperiment):
    def executeRep(self, repNum):
        for image in range(self.imagesPerRep):
            for line in (1, 2):  # the cameras' trigger lines
                board.setDigital(line, True)
                board.setDigital(line, False)

# Dropped at once: the run keeps the Python object alive until it is done.
run = Snapper(numReps=3, repDuration=0, imagesPerRep=2, savePath=sys.argv[1]).start()
print(run.wait(60), run.files == [sys.argv[1]])

class Forgetful(vantrel.ImmediateModeExperiment):
    pass
run = Forgetful(1, 0, 1).start()
print(run.wait(60))
)", {path.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "True True\nTrue\n");
  json peer = readChecked(path, 12);  // 3 repeats x 2 images x 2 cameras
  EXPECT_EQ(peer["values"][0], 1001);
  EXPECT_EQ(peer["values"][12], 2001);
  EXPECT_EQ(peer["values"][11 * 12], 2006);
}

TEST_F(ExperimentScripts, AbortingARunFromTheScriptEndsItAndItsFileKeepsWhatCame) {
  const auto path = dir_ / "aborted.mrc";
  auto r = testsupport::runScript(dir_, std::string(PREAMBLE) + R"(
board = depot["board"]
class Endless(vantrel.ImmediateModeExperiment):
    def executeRep(self, repNum):
        board.setDigital(1, True)
        board.setDigital(1, False)
        vantrel.events.publish("rep done", repNum)
run = Endless(numReps=10000, repDuration=0, imagesPerRep=1, savePath=sys.argv[1]).start()
vantrel.events.wait("rep done", timeout=60)
try:
    vantrel.imager().takeImage()
except ValueError as e:
    print(e)
run.abort()
print(run.wait(60), run.isRunning(), vantrel.isRunning())
print(vantrel.DataDoc(sys.argv[1]).size[:2])
)", {path.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "An experiment is running: the imager takes no images until it has finished.\n"
            "True False False\n(2, 10000)\n");
}

TEST_F(ExperimentScripts, AnExecuteRepThatRaisesStopsItsRunWithTheTraceback) {
  auto r = testsupport::runScript(dir_, std::string(PREAMBLE) + R"(
class Failing(vantrel.ImmediateModeExperiment):
    def executeRep(self, repNum):
        raise RuntimeError("the sample moved")
run = Failing(numReps=5, repDuration=0, imagesPerRep=1).start()
print(run.wait(60), vantrel.isRunning())
)");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "True False\n");
  EXPECT_THAT(r.err, HasSubstr("RuntimeError: the sample moved"));
}

// The example of the README, as printed there, on three sites saved beside the current position.
TEST_F(ExperimentScripts, TheReadmeExampleTakesAStackAtEachOfThreeSites) {
  const std::string readme = testsupport::slurp(testsupport::sourcePath("README.md"));
  const auto section = readme.find("## Scripting in Python");
  ASSERT_NE(section, std::string::npos);
  const auto start = readme.find("```python\n", section) + 10, end = readme.find("```\n", start);
  ASSERT_LT(start, end);
  std::ofstream(dir_ / "stacks.py") << readme.substr(start, end - start);

  const auto sites = dir_ / "sites.txt";
  auto saved = testsupport::runScript(dir_, std::string(PREAMBLE) + R"(
stage = vantrel.stage()
x, y, z = stage.getPosition()
for offset in (0, 10, 20):
    stage.saveSite(vantrel.Site((x + offset, y - offset, 10)))  # inside the piezo's range
stage.writeSitesToFile(sys.argv[1])
for site in stage.getAllSites():
    stage.deleteSite(site.uniqueID)
)", {sites.string()});
  ASSERT_EQ(saved.status, 0) << saved.err;

  testsupport::Collected c;
  int status = scripting::Interpreter::instance().runFile(dir_ / "stacks.py", {sites.string(), dir_.path().string()},
                                                          c.outSink(), c.errSink());
  ASSERT_EQ(status, 0) << c.err;
  int files = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir_.path()))
    if (entry.path().filename().string().rfind("site", 0) == 0 && entry.path().extension() == ".mrc") {
      ++files;
      readChecked(entry.path(), 6);  // 3 slices x 2 cameras
    }
  EXPECT_EQ(files, 3) << c.out;
}

}  // namespace
}  // namespace vantrel
