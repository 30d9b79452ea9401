// The grid and move dialogs of the mosaic's sites: remembered texts, a grid that starts where
// the stage is under an objective with an offset, and texts that are not numbers refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <wx/textctrl.h>

#include "experiment/simulatedInstrument.h"
#include "guiWait.h"
#include "vantrel/gui/dialogs/gridSitesDialog.h"
#include "vantrel/gui/dialogs/offsetSitesDialog.h"
#include "vantrel/handlers/objective.h"
#include "vantrel/util/userConfig.h"

using namespace vantrel;
using namespace vantrel::gui;
using ::testing::HasSubstr;

namespace {

class SiteDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    userConfig::initialize(instrument_.dir / "config");
    stageMover::resetSiteCounter();
  }
  void TearDown() override {
    testsupport::pumpPending();
    userConfig::reset();
  }
  testsupport::SimulatedInstrument instrument_;
};

TEST_F(SiteDialogsTest, AGridStartsAtTheStageAndItsTextsAreRemembered) {
  auto objective = std::static_pointer_cast<ObjectiveHandler>(depot().getHandlersOfType(OBJECTIVE).front());
  objective->changeObjective("40x");  // pixel size 0.2, offset (-100, 50, 0)
  auto here = stageMover::get().getPosition();
  auto* dialog = showGridSitesDialog(nullptr);
  EXPECT_EQ(dialog->GetTitle(), "Place a Grid of Sites");
  EXPECT_EQ(dialog->fields()[0]->GetValue(), "10");
  std::vector<std::string> errors;
  dialog->showError = [&](const std::string& e) { errors.push_back(e); };
  dialog->fields()[0]->SetValue("2");
  dialog->fields()[1]->SetValue("two");
  EXPECT_FALSE(dialog->markSites());
  EXPECT_THAT(errors.at(0), HasSubstr("Number of columns:"));
  EXPECT_TRUE(stageMover::get().getAllSites().empty());

  dialog->fields()[1]->SetValue("3");
  dialog->fields()[2]->SetValue("100");
  dialog->fields()[3]->SetValue("50");
  dialog->fields()[4]->SetValue("12");
  ASSERT_TRUE(dialog->markSites());
  auto sites = stageMover::get().getAllSites();
  ASSERT_EQ(sites.size(), 6u);
  // The first site is the stage position in sample coordinates: a visit goes back to it.
  EXPECT_DOUBLE_EQ(sites[0].position[0], here[0] + 100);
  EXPECT_DOUBLE_EQ(sites[0].position[1], here[1] - 50);
  EXPECT_DOUBLE_EQ(sites[1].position[1], here[1] - 50 - 0.2 * 50);  // the next row of column 0
  EXPECT_DOUBLE_EQ(sites[2].position[0], here[0] + 100 - 0.2 * 100);
  EXPECT_EQ(sites[5].size, 12);
  dialog->Destroy();

  // The next dialog starts from the texts used.
  auto* again = showGridSitesDialog(nullptr);
  EXPECT_EQ(again->fields()[1]->GetValue(), "3");
  EXPECT_EQ(again->fields()[4]->GetValue(), "12");
  again->Destroy();
}

TEST_F(SiteDialogsTest, TheMoveDialogReadsEmptyFieldsAsZeroAndRefusesOtherText) {
  OffsetSitesDialog dialog(nullptr);
  EXPECT_EQ(dialog.GetTitle(), "Move Sites");
  dialog.fields()[2]->SetValue("2");
  auto values = dialog.getValues();
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (std::array<double, 3>{0, 0, 2}));
  dialog.fields()[0]->SetValue("1e");
  std::string problem;
  EXPECT_FALSE(dialog.getValues(&problem));
  EXPECT_THAT(problem, HasSubstr("X:"));
}

}  // namespace
