// The Z stack panel and the Z safety dialog on the simulated instrument: a piezo (0 ... 250) on
// a playback board over the simulated Z stage.
#include "interfaces/twoZMovers.h"
#include "vantrel/gui/macroStage/zStackPanel.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <filesystem>

#include "guiWait.h"
#include "handlers/virtualClock.h"
#include "testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/events.h"
#include "vantrel/gui/macroStage/zSafetyDialog.h"
#include "vantrel/interfaces/stageMover.h"
#include "vantrel/util/userConfig.h"

using namespace vantrel;
using namespace vantrel::gui;
using vantrel::testsupport::pumpPending;

namespace {

// Delivers the button event directly to the button's handlers, without mouse or focus. A null
// button fails the assertion and only this helper returns.
void click(wxButton* button) {
  ASSERT_TRUE(button);
  wxCommandEvent e(wxEVT_BUTTON, button->GetId());
  e.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(e);
}

// Searches depth first, so buttons nested in inner panels are found too; null if no label matches
// exactly.
wxButton* findButton(wxWindow* top, const wxString& label) {
  for (wxWindow* child : top->GetChildren()) {
    if (auto* b = dynamic_cast<wxButton*>(child); b && b->GetLabel() == label) return b;
    if (auto* b = findButton(child, label)) return b;
  }
  return nullptr;
}

// Builds the two Z movers afresh for each test and starts them at 100 (piezo) and 2900 (coarse), a
// summed position of 3000. Texts published as "show message" are collected in messages_.
class ZStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / ("vantrel-zstack-" + std::to_string(getpid()));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    userConfig::initialize(home_);
    // Bus and depot are cleared before anything is built, so subscribers and handlers of an
    // earlier test cannot interfere. The stage mover is initialized only after the depot holds the
    // movers.
    events::resetBus();
    resetDepot();
    testsupport::buildDepot(testsupport::TWO_Z_MOVERS);
    stageMover::initialize();
    piezo()->moveAbsolute(100);
    coarse()->moveAbsolute(2900);
    messageId_ = events::subscribe("show message", [this](const events::Event& e) {
      messages_.push_back(e.args.at(0).str());
    });
    frame_ = new wxFrame(nullptr, wxID_ANY, "z stack", wxPoint(40, 40), wxSize(400, 300));
    frame_->Show();
  }
  void TearDown() override {
    frame_->Destroy();
    pumpPending();
    // The subscription captures this fixture, so it has to end before the fixture does.
    events::unsubscribe("show message", messageId_);
    stageMover::reset();
    resetDepot();
    events::resetBus();
    userConfig::reset();
    std::filesystem::remove_all(home_);
  }
  std::shared_ptr<PositionerHandler> piezo() {
    return std::static_pointer_cast<PositionerHandler>(depot().getHandlerWithName("2 piezo"));
  }
  std::shared_ptr<PositionerHandler> coarse() {
    // Axis 2 is Z, and the coarse mover is the first of its movers; the piezo is selected by index
    // 1.
    return std::static_pointer_cast<PositionerHandler>(depot().getSortedStageMovers().at(2).at(0));
  }
  std::string shown(wxWindow* w) { return w->GetLabel().utf8_string(); }
  std::filesystem::path home_;
  wxFrame* frame_ = nullptr;
  uint64_t messageId_ = 0;
  std::vector<std::string> messages_;
  testsupport::VirtualClockScope clock_;
};

// Follows the stage through two moves and a save, with the selected piezo taking the first move
// and the coarse mover the second.
TEST_F(ZStackTest, DefaultsSaveAndGoToCentre) {
  ZStackPanel* panel = createSaveTopBottomPanel(frame_);
  EXPECT_EQ(panel->topField()->GetValue(), "3010.0");
  EXPECT_EQ(panel->bottomField()->GetValue(), "3000.0");
  EXPECT_EQ(shown(panel->heightLabel()), "10.00");
  EXPECT_EQ(getBottomAndTop(), (std::pair<double, double>{3000, 3010}));

  // Centre of 3000 ... 3010 from 3000: +5 is within the selected piezo's reach.
  stageMover::get().setCurHandlerIndex(1);
  click(findButton(panel, "Go to center"));
  stageMover::get().waitForStop();
  EXPECT_DOUBLE_EQ(stageMover::get().getPositionForAxis(2), 3005);
  // The piezo alone made the move, from 100 to 105; the coarse mover is still at 2900, which sums
  // to 3005.
  EXPECT_DOUBLE_EQ(piezo()->getPosition(), 105);

  // Save bottom takes the summed position, shows it and stores it.
  click(findButton(panel, "Save bottom"));
  EXPECT_EQ(panel->bottomField()->GetValue(), "3005.0");
  EXPECT_EQ(shown(panel->heightLabel()), "5.00");
  EXPECT_EQ(userConfig::getValue("savedBottom"), Value(3005.0));
  EXPECT_EQ(getBottomAndTop(), (std::pair<double, double>{3005, 3010}));

  // A move the piezo cannot make goes to the coarse mover.
  coarse()->moveAbsolute(3100);
  click(findButton(panel, "Go to top"));
  stageMover::get().waitForStop();
  EXPECT_DOUBLE_EQ(stageMover::get().getPositionForAxis(2), 3010);
  EXPECT_DOUBLE_EQ(coarse()->getPosition(), 2905);
  // Handing the move over does not change which mover is selected.
  EXPECT_EQ(stageMover::get().getCurHandlerIndex(), 1);
}

// A stored number is used, while a stored text is passed over for the default, so the height is
// 4000.5 - 3000 = 1000.50.
TEST_F(ZStackTest, StoredValuesAndOnesOfTheWrongKind) {
  userConfig::setValue("savedTop", Value(4000.5));
  userConfig::setValue("savedBottom", Value("low"));
  ZStackPanel* panel = createSaveTopBottomPanel(frame_);
  EXPECT_EQ(panel->topField()->GetValue(), "4000.5");
  EXPECT_EQ(panel->bottomField()->GetValue(), "3000.0");
  EXPECT_EQ(shown(panel->heightLabel()), "1000.50");
}

TEST_F(ZStackTest, EditingFieldsUpdatesValuesButNotSettings) {
  ZStackPanel* panel = createSaveTopBottomPanel(frame_);
  panel->topField()->SetValue("3050");  // sends the text event as typing does
  EXPECT_DOUBLE_EQ(panel->savedTop(), 3050);
  EXPECT_EQ(shown(panel->heightLabel()), "50.00");
  // None of these is a usable number, "nan" included although number parsers commonly accept it.
  // The last good value and the height must survive each of them.
  for (const char* bad : {"", "30a0", "-", "nan"}) {
    SCOPED_TRACE(bad);
    panel->bottomField()->SetValue(bad);
    EXPECT_DOUBLE_EQ(panel->savedBottom(), 3000);
    EXPECT_DOUBLE_EQ(panel->savedTop(), 3050);
    EXPECT_EQ(shown(panel->heightLabel()), "50.00");
  }
  // A good text after the bad ones is taken up again: 3050 - 2990.5 = 59.5.
  panel->bottomField()->SetValue("2990.5");
  EXPECT_EQ(shown(panel->heightLabel()), "59.50");
  EXPECT_EQ(userConfig::getValue("savedTop"), Value(3010.0));
  EXPECT_EQ(userConfig::getValue("savedBottom"), Value(3000.0));
}

// Walks through the dialog once: the presets only fill in the field, and Apply sets the limit,
// announces it and hides the dialog.
TEST_F(ZStackTest, SafetyPresetsAndApply) {
  std::vector<std::string> limits;
  auto id = events::subscribe("soft safety limit", [&](const events::Event& e) {
    limits.push_back(e.args.at(0).str() + " " + e.args.at(1).str());
  });
  ZSafetyDialog* dialog = showDialog(frame_);
  EXPECT_EQ(dialog->GetTitle(), "Set Z motion minimum");
  EXPECT_TRUE(dialog->IsShown());
  EXPECT_EQ(dialog->field()->GetValue(), "0.0");
  click(findButton(dialog, "Slide"));
  EXPECT_EQ(dialog->field()->GetValue(), "7300.0");
  click(findButton(dialog, "Dish"));
  EXPECT_EQ(dialog->field()->GetValue(), "5725.0");
  click(findButton(dialog, "Apply"));
  EXPECT_FALSE(dialog->IsShown());
  // The limit lands on the coarse mover as the lower end of its range.
  EXPECT_DOUBLE_EQ(coarse()->getSoftLimits().first, 5725);
  ASSERT_EQ(limits.size(), 1u);
  // Tests for a prefix, axis 2 and then the value, so that the way the number's decimals are
  // printed does not matter.
  EXPECT_EQ(limits[0].rfind("2 5725", 0), 0u) << limits[0];
  EXPECT_EQ(showDialog(frame_), dialog);  // the same dialog again
  EXPECT_TRUE(dialog->IsShown());
  events::unsubscribe("soft safety limit", id);
}

// A value below zero, a word and an empty field are each refused with exactly one message, and the
// dialog stays open for another try.
TEST_F(ZStackTest, SafetyValuesRefusedKeepTheDialogAndMoveNothing) {
  ZSafetyDialog* dialog = showDialog(frame_);
  for (const char* bad : {"-1", "abc", ""}) {
    SCOPED_TRACE(bad);
    // Emptied for each value so that the count below is per attempt.
    messages_.clear();
    dialog->field()->SetValue(bad);
    click(findButton(dialog, "Apply"));
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_DOUBLE_EQ(coarse()->getSoftLimits().first, 0);
    ASSERT_EQ(messages_.size(), 1u);
  }
  // The list was cleared on each round, so this is the message for the last value, the empty text.
  EXPECT_NE(messages_[0].find("not a number"), std::string::npos) << messages_[0];
  EXPECT_DOUBLE_EQ(coarse()->getPosition(), 2900);
  EXPECT_DOUBLE_EQ(piezo()->getPosition(), 100);
}

}  // namespace
