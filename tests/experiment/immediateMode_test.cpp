// ImmediateModeExperiment on the simulated instrument: the enabled cameras and lights, nothing
// prepared or moved, executeRep once per repeat until an abort, the saver's plan from
// imagesPerRep, and the base's failure when a subclass forgets executeRep.
#include "vantrel/experiment/immediateMode.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "experiment/simulatedInstrument.h"
#include "vantrel/experiment/dataSaver.h"
#include "vantrel/util/datadoc.h"
#include "vantrel/util/threads.h"

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Pulses camA's trigger line `imagesPerRep` times per repeat; aborts during repeat `abortAt`.
struct Pulses : ImmediateModeExperiment {
  using ImmediateModeExperiment::ImmediateModeExperiment;
  void executeRep(int repNum) override {
    reps.push_back(repNum);
    for (int i = 0; i < imagesPerRep; ++i) {
      testsupport::simulatedBoard()->setDigital(Value(1), true);
      testsupport::simulatedBoard()->setDigital(Value(1), false);
    }
    // Published after the repeat's pulses, so the aborting repeat is already recorded and
    // complete: abortAt = 2 leaves reps 0, 1 and 2.
    if (abortAt && repNum == *abortAt) events::publish(events::USER_ABORT);
  }
  std::vector<int> reps;
  // Empty means the run goes through all its repeats.
  std::optional<int> abortAt;
};

TEST(ImmediateModeExperiment, RunsEachRepInSoftwareAndSavesItsImages) {
  testsupport::SimulatedInstrument instrument;
  instrument.handler<CameraHandler>("camA")->setEnabled(true);
  int prepared = 0;
  // The callback holds a reference to the local counter, so it is unsubscribed once the run is
  // over, before the counter goes out of scope.
  auto prepare = events::subscribe(events::PREPARE_FOR_EXPERIMENT, [&](const events::Event&) { ++prepared; });
  const double z = stageMover::get().getPosition()[2];

  const auto path = instrument.dir / "immediate.mrc";
  auto experiment = std::make_shared<Pulses>(3, 0, 2, 0.5, "software", path);
  EXPECT_THAT(experiment->cameras, ElementsAre(instrument.handler<CameraHandler>("camA")));
  EXPECT_FALSE(experiment->zPositioner);
  EXPECT_TRUE(experiment->exposureSettings.empty());
  ASSERT_TRUE(experiment->run());
  experiment->waitUntilComplete();
  events::unsubscribe(events::PREPARE_FOR_EXPERIMENT, prepare);

  EXPECT_THAT(experiment->reps, ElementsAre(0, 1, 2));
  EXPECT_EQ(prepared, 0);
  EXPECT_EQ(stageMover::get().getPosition()[2], z);
  EXPECT_THAT(experiment->getFilenames(), ElementsAre(path.string()));
  DataDoc doc(path);
  // One camera, 3 repeats, 2 images per repeat, then 3 rows of 4 pixels.
  EXPECT_THAT(doc.size, ElementsAre(1, 3, 2, 3, 4));
  // Six images of 12 pixels each put the last one at offset 60; camA's pixels are 1000 plus the
  // running image count, hence 1006.
  EXPECT_EQ(doc.imageArray.as<uint16_t>()[5 * 12], 1006);  // the last image
}

TEST(ImmediateModeExperiment, AnAbortEndsTheRepsAndAMissingExecuteRepFailsTheRun) {
  testsupport::SimulatedInstrument instrument;
  instrument.handler<CameraHandler>("camA")->setEnabled(true);
  // A hundred repeats, so that stopping after three can only come from the abort.
  auto aborted = std::make_shared<Pulses>(100, 0, 1);
  aborted->abortAt = 2;
  ASSERT_TRUE(aborted->run());
  aborted->waitUntilComplete();
  EXPECT_THAT(aborted->reps, ElementsAre(0, 1, 2));

  std::string failure;
  // run() still returns true for the bare experiment, because the failure happens later, during
  // the run, and reaches the test through this sink. The sink refers to a local string and is
  // therefore cleared before the test ends.
  setFailureSink([&](const std::string& report) { failure += report; });
  auto bare = std::make_shared<ImmediateModeExperiment>(1, 0, 1);
  ASSERT_TRUE(bare->run());
  bare->waitUntilComplete();
  setFailureSink({});
  EXPECT_THAT(failure, HasSubstr("Immediate-mode experiment <experiment of 1 repeats> didn't implement its "
                                 "executeRep function."));
}

}  // namespace
}  // namespace vantrel
