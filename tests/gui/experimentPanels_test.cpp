// The settings panels of the Z-stack experiment types: built from the stored settings, edited
// through their buttons, and turned into experiment parameters.
#include <gtest/gtest.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <unistd.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <filesystem>
#include <tuple>

#include "guiWait.h"
#include "testSupport.h"
#include "vantrel/depot.h"
#include "vantrel/experiment/registry.h"
#include "vantrel/gui/dialogs/experiment/calibrationPanels.h"
#include "vantrel/gui/dialogs/experiment/optoPanel.h"
#include "vantrel/gui/dialogs/experiment/rotatorSweepPanel.h"
#include "vantrel/gui/dialogs/experiment/simPanels.h"
#include "vantrel/gui/dialogs/experiment/stutteredZStackPanel.h"
#include "vantrel/gui/guiUtils.h"
#include "vantrel/handlers/lightSource.h"
#include "vantrel/util/userConfig.h"

using namespace vantrel;
using namespace vantrel::gui;
using vantrel::testsupport::pumpPending;

namespace {

// The common start of the settings keys. Each panel adds its own ending, as in
// "singleSiteExperimentStutteredZStackSettings".
const std::string KEY = "singleSiteExperiment";

// Sends the button event directly, so its handler has run by the time this returns and the result
// can be checked without pumping.
void click(wxButton* button) {
  wxCommandEvent e(wxEVT_BUTTON, button->GetId());
  e.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(e);
}

// A light that accepts every request and reports an exposure of 100 whatever was set. The
// wavelength is a parameter because the SIM panel orders its fields by it.
LightPtr makeLight(const std::string& name, double wavelength) {
  LightHandler::Callbacks cb;
  cb.setEnabled = [](const std::string&, bool on) { return on; };
  cb.setExposureTime = [](const std::string&, const Decimal&) {};
  cb.getExposureTime = [](const std::string&) { return Decimal(100); };
  return LightHandler::create(name, name + " light source", cb, wavelength, Decimal(100));
}

// Gives each test an empty settings directory, an empty depot and a visible frame. The settings
// and the depot are shared by the whole process, so both are reset again at the end.
class ExperimentPanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time apart. Anything left under the
    // same name by an earlier run is removed first, so no stored settings leak in.
    home_ = std::filesystem::temp_directory_path() / ("vantrel-panels-" + std::to_string(getpid()));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    userConfig::initialize(home_);
    resetDepot();
    frame_ = new wxFrame(nullptr, wxID_ANY, "experiment panels", wxPoint(40, 40), wxSize(900, 300));
    // Validation errors travel up to the frame, as they would to the experiment dialog.
    frame_->Bind(EVT_VANTREL_VALIDATION_ERROR, [this](VantrelValidationErrorEvent& e) {
      // Keeps which control was at fault and whether it was empty, as opposed to filled with text
      // that does not parse.
      invalid_.push_back({e.control, e.empty});
    });
    frame_->Show();
  }
  void TearDown() override {
    // The panels go first, with their frame, while the depot and the settings still exist. The
    // directory is removed last, after the settings that were opened on it have been reset.
    frame_->Destroy();
    pumpPending();
    resetDepot();
    userConfig::reset();
    std::filesystem::remove_all(home_);
  }

  std::filesystem::path home_;
  wxFrame* frame_ = nullptr;
  // The windows belong to the frame; the pointers are kept for comparison with the expected
  // control.
  std::vector<std::pair<wxWindow*, bool>> invalid_;
};

TEST_F(ExperimentPanelsTest, StutteredPanelEditsItsSequenceAndRefusesAFieldThatDoesNotParse) {
  // Stored before the panel is built, because the panel reads its settings on construction.
  userConfig::setValue(KEY + "StutteredZStackSettings",
                       Value::map({{"sampleRates", Value::list({Value::list({1.0, 5})})}}));
  auto* panel = new StutteredZStackPanel(frame_, KEY);
  // The stored sequence comes back (so that a loaded settings file shows its sequence).
  EXPECT_EQ(panel->sequenceText()->GetValue(), "(1.00, 5)");
  EXPECT_FALSE(panel->sequenceText()->IsEditable());

  panel->intervalField()->SetValue("60");
  panel->repsField()->SetValue("2");
  click(panel->addButton());
  EXPECT_EQ(panel->sequenceText()->GetValue(), "(1.00, 5), (60.00, 2)");
  EXPECT_EQ(panel->intervalField()->GetValue(), "");
  EXPECT_EQ(panel->repsField()->GetValue(), "");

  // Fields that do not parse add nothing, keep their text and are reported to the dialog.
  struct Bad {
    const char* interval;
    const char* reps;
    // The control that the validation error must name.
    wxTextCtrl* culprit;
    bool empty;
  } bad[] = {{"abc", "3", panel->intervalField(), false},
             {"0.5", "", panel->repsField(), true},
             {"0.5", "2.5", panel->repsField(), false}};
  // The rows cover three cases: an interval that is no number, a missing count, and a count with a
  // fraction. In the last two the interval 0.5 is fine, so the error has to name the repeats
  // field.
  for (auto& b : bad) {
    // Emptied each round, so that the size of 1 checked below counts this round's error alone.
    invalid_.clear();
    panel->intervalField()->SetValue(b.interval);
    panel->repsField()->SetValue(b.reps);
    EXPECT_FALSE(panel->addFromFields()) << b.interval << " / " << b.reps;
    // Lets a queued validation error reach the frame before it is counted.
    pumpPending();
    EXPECT_EQ(panel->sequenceText()->GetValue(), "(1.00, 5), (60.00, 2)");
    EXPECT_EQ(panel->intervalField()->GetValue(), b.interval);
    ASSERT_EQ(invalid_.size(), 1u) << b.interval << " / " << b.reps;
    EXPECT_EQ(invalid_[0].first, b.culprit);
    EXPECT_EQ(invalid_[0].second, b.empty);
  }

  Value::Map params;
  // Does two jobs: it fills in the experiment's parameters and writes the same sequence to the
  // user settings, both checked below.
  panel->augmentParams(params);
  Value expected = Value::list({Value::list({1.0, 5}), Value::list({60.0, 2})});
  EXPECT_EQ(*params.find(Value("sampleRates")), expected);
  EXPECT_EQ(userConfig::getValue(KEY + "StutteredZStackSettings"), Value::map({{"sampleRates", expected}}));

  // Removes the pair added last, (60.00, 2), and leaves the stored one.
  click(panel->deleteLastButton());
  EXPECT_EQ(panel->sequenceText()->GetValue(), "(1.00, 5)");
  click(panel->clearButton());
  EXPECT_EQ(panel->sequenceText()->GetValue(), "");
  click(panel->deleteLastButton());  // nothing left to delete
  EXPECT_EQ(panel->getSettingsDict(), Value::map({{"sampleRates", Value::list({})}}));
}

TEST_F(ExperimentPanelsTest, OptoPanelRowsStartFromTheStoredSettingsAndBecomeParameters) {
  // The panel makes one row for each light in the depot, so the two lights must be registered
  // before it is built. The stored entry "gone" has no such light and gets no row.
  depot().addHandler(makeLight("488", 488), nullptr);
  depot().addHandler(makeLight("561", 561), nullptr);
  userConfig::setValue(
      KEY + "optoExampleSettings",
      Value::map({{"lightToSequence", Value::map({{"488", Value::list({Value::list({0, 3}), Value::list({4, 10})})},
                                                  {"gone", Value::list({Value::list({1, 2})})}})},
                  {"lightToIsOnDuringAcquisition", Value::map({{"561", true}})}}));
  auto* panel = new OptoPanel(frame_, KEY);
  ASSERT_EQ(panel->rows().size(), 2u);
  const auto& r488 = panel->rows()[0];
  const auto& r561 = panel->rows()[1];
  EXPECT_EQ(r488.light, "488");
  EXPECT_EQ(r488.sequenceText->GetValue(), "(0.00, 3.00), (4.00, 10.00)");
  // The stored flags mention 561 alone; a light without an entry starts unticked.
  EXPECT_FALSE(r488.onDuringAcquisition->GetValue());
  EXPECT_EQ(r561.sequenceText->GetValue(), "");
  EXPECT_TRUE(r561.onDuringAcquisition->GetValue());

  // Adding (2, 5) bridges both intervals; a start that does not parse counts as 0; an interval
  // that does not end after it starts is ignored.
  r488.startField->SetValue("2");
  r488.stopField->SetValue("5");
  click(r488.addButton);
  // The stored (0, 3) and (4, 10) both overlap the new (2, 5), so the three become the single
  // interval from 0 to 10.
  EXPECT_EQ(r488.sequenceText->GetValue(), "(0.00, 10.00)");
  r561.startField->SetValue("soon");
  r561.stopField->SetValue("1.5");
  click(r561.addButton);
  r561.startField->SetValue("3");
  r561.stopField->SetValue("3");
  click(r561.addButton);
  r561.startField->SetValue("4");
  r561.stopField->SetValue("6");
  click(r561.addButton);
  // Of the three attempts two remain: "soon" to 1.5 becomes (0, 1.5), 3 to 3 is dropped, and (4,
  // 6) stays separate because it starts after 1.5.
  EXPECT_EQ(r561.sequenceText->GetValue(), "(0.00, 1.50), (4.00, 6.00)");
  click(r561.deleteLastButton);
  EXPECT_EQ(r561.sequenceText->GetValue(), "(0.00, 1.50)");
  r488.onDuringAcquisition->SetValue(true);

  Value::Map params;
  panel->augmentParams(params);
  // The light named "gone" is missing from what is expected: the parameters and the saved settings
  // are built from the rows, so its stored sequence is not carried on.
  Value sequences =
      Value::map({{"488", Value::list({Value::list({0.0, 10.0})})}, {"561", Value::list({Value::list({0.0, 1.5})})}});
  Value flags = Value::map({{"488", true}, {"561", true}});
  EXPECT_EQ(*params.find(Value("lightToSequence")), sequences);
  EXPECT_EQ(*params.find(Value("lightToIsOnDuringAcquisition")), flags);
  EXPECT_EQ(userConfig::getValue(KEY + "optoExampleSettings"),
            Value::map({{"lightToSequence", sequences}, {"lightToIsOnDuringAcquisition", flags}}));

  click(r488.clearButton);
  EXPECT_EQ(r488.sequenceText->GetValue(), "");
}

TEST_F(ExperimentPanelsTest, StoredSettingsOfTheWrongKindAreIgnoredWithAWarningNamingTheKey) {
  // The fields hold text, so the number 0.5 is of the wrong kind while "7" is right. A bad entry
  // must not take the good one next to it down as well.
  userConfig::setValue(KEY + "RotatorSweepExperimentSettings", Value::map({{"settlingTime", 0.5}, {"vSteps", "7"}}));
  // The list mixes one unusable item with one good pair; the pair has to survive.
  userConfig::setValue(KEY + "StutteredZStackSettings",
                       Value::map({{"sampleRates", Value::list({Value("fast"), Value::list({1.0, 5})})}}));
  // The warnings are written while the panels are being built, so the capture has to enclose both
  // constructors.
  testing::internal::CaptureStderr();
  auto* rotator = new RotatorSweepPanel(frame_, KEY);
  auto* stuttered = new StutteredZStackPanel(frame_, KEY);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rotator->settlingTimeField()->GetValue(), "0.1") << "the default, not the number stored for a text";
  EXPECT_EQ(rotator->vStepsField()->GetValue(), "7");
  EXPECT_EQ(stuttered->sequenceText()->GetValue(), "(1.00, 5)");
  // The warning names the settings key, the entry and the value found, which is enough to locate
  // the entry in the stored settings.
  EXPECT_NE(err.find("'" + KEY + "RotatorSweepExperimentSettings' entry 'settlingTime' holds 0.5"), std::string::npos)
      << err;
  EXPECT_NE(err.find("'" + KEY + "StutteredZStackSettings' entry 'sampleRates' holds 'fast'"), std::string::npos) << err;
}

TEST_F(ExperimentPanelsTest, RotatorPanelGivesZeroForFieldsThatDoNotParse) {
  // A handler with empty callbacks is enough, since the test only checks that the panel passes on
  // this very object.
  auto polarizer =
      std::make_shared<DeviceHandler>("SI polarizer", "polarizer", true, DeviceHandler::Callbacks{}, GENERIC_DEVICE);
  depot().addHandler(polarizer, nullptr);
  auto* panel = new RotatorSweepPanel(frame_, KEY);
  EXPECT_EQ(panel->settlingTimeField()->GetValue(), "0.1");
  EXPECT_EQ(panel->vStepsField()->GetValue(), "100");
  EXPECT_EQ(panel->startVField()->GetValue(), "0.0");
  EXPECT_EQ(panel->maxVField()->GetValue(), "10.0");

  panel->settlingTimeField()->SetValue("0.25");
  panel->startVField()->SetValue("-1");
  panel->maxVField()->SetValue("ten");
  panel->vStepsField()->SetValue("4.5");
  Value::Map params;
  panel->augmentParams(params);
  EXPECT_EQ(*params.find(Value("settlingTime")), Value(0.25));
  EXPECT_EQ(*params.find(Value("startV")), Value(-1.0));
  // "ten" is not a number and gives 0.0. In the same way "4.5" gives 0 for the steps, which must
  // be whole, rather than being cut to 4.
  EXPECT_EQ(*params.find(Value("maxV")), Value(0.0));
  EXPECT_EQ(*params.find(Value("vSteps")), Value(0));
  EXPECT_EQ(handlerFromValue(*params.find(Value("polarizerHandler"))), polarizer);
  // The settings keep the texts as typed, including those that became 0 as parameters, so the user
  // finds the same input again.
  EXPECT_EQ(userConfig::getValue(KEY + "RotatorSweepExperimentSettings"),
            Value::map({{"settlingTime", "0.25"}, {"startV", "-1"}, {"maxV", "ten"}, {"vSteps", "4.5"}}));

  // The stored texts come back in the next panel; no polariser gives None.
  resetDepot();
  auto* again = new RotatorSweepPanel(frame_, KEY);
  EXPECT_EQ(again->maxVField()->GetValue(), "ten");
  // Replaces the stored "4.5", which would give 0 again.
  again->vStepsField()->SetValue("8");
  Value::Map second;
  again->augmentParams(second);
  EXPECT_EQ(*second.find(Value("vSteps")), Value(8));
  EXPECT_TRUE(second.find(Value("polarizerHandler"))->isNone());

  // A type with a panel of its own has an entry here. The plain Z-stack has none.
  EXPECT_TRUE(experimentUIFor("RotatorSweep"));
  EXPECT_TRUE(experimentUIFor("Stuttered Z-stack"));
  EXPECT_TRUE(experimentUIFor("Example opto script"));
  EXPECT_FALSE(experimentUIFor("Z-stack"));
}

TEST_F(ExperimentPanelsTest, CalibrationPanelsStartFromTheirDefaultsAndGiveNumbers) {
  auto* offsetGain = new OffsetGainPanel(frame_, KEY);
  auto* grid = dynamic_cast<wxFlexGridSizer*>(offsetGain->GetSizer());
  ASSERT_TRUE(grid);
  // Six controls in three rows of two, with a gap of 2 both ways.
  EXPECT_EQ(std::tuple(grid->GetRows(), grid->GetCols(), grid->GetVGap(), grid->GetHGap()), std::tuple(3, 2, 2, 2));
  EXPECT_EQ(offsetGain->numExposuresField()->GetValue(), "250");
  EXPECT_EQ(offsetGain->numCollectionsField()->GetValue(), "5");
  EXPECT_EQ(offsetGain->exposureMultiplierField()->GetValue(), "2");
  EXPECT_EQ(offsetGain->maxIntensityField()->GetValue(), "5000");
  EXPECT_EQ(offsetGain->cosmicRayThresholdField()->GetValue(), "10");
  EXPECT_FALSE(offsetGain->preserveBox()->GetValue());
  // This field accepts a fraction, unlike the maximum intensity on the next line, which must be a
  // whole number.
  offsetGain->exposureMultiplierField()->SetValue("1.5");
  offsetGain->maxIntensityField()->SetValue("4e3");  // not a whole number: 0
  offsetGain->preserveBox()->SetValue(true);
  Value::Map params;
  offsetGain->augmentParams(params);
  EXPECT_EQ(*params.find(Value("numExposures")), Value(250));
  EXPECT_EQ(*params.find(Value("numCollections")), Value(5));
  EXPECT_EQ(*params.find(Value("exposureMultiplier")), Value(1.5));
  EXPECT_EQ(*params.find(Value("maxIntensity")), Value(0));
  EXPECT_EQ(*params.find(Value("cosmicRayThreshold")), Value(10.0));
  EXPECT_EQ(*params.find(Value("shouldPreserveIntermediaryFiles")), Value(true));
  // The stored entry has another name than the parameter: "correctionMaxIntensity" holds the text
  // "4e3", while the parameter maxIntensity was 0.
  EXPECT_EQ(userConfig::getValue(KEY + "offsetGainExperimentSettings").get(Value("correctionMaxIntensity"))->str(),
            "4e3");

  auto* responseMap = new ResponseMapPanel(frame_, KEY);
  grid = dynamic_cast<wxFlexGridSizer*>(responseMap->GetSizer());
  ASSERT_TRUE(grid);
  EXPECT_EQ(std::tuple(grid->GetRows(), grid->GetCols()), std::tuple(2, 2));
  EXPECT_EQ(responseMap->exposureTimesField()->GetValue(), "1,2,3,4,5");
  // The times are separated by commas, and a space after a comma does no harm.
  responseMap->exposureTimesField()->SetValue("0.5, 2,10");
  responseMap->cosmicRayThresholdField()->SetValue("2.5");
  Value::Map map;
  responseMap->augmentParams(map);
  EXPECT_EQ(*map.find(Value("exposureTimes")), Value::list({0.5, 2.0, 10.0}));
  EXPECT_EQ(*map.find(Value("cosmicRayThreshold")), Value(2.5)) << "a fraction is kept, not made 0";
  EXPECT_EQ(*map.find(Value("numExposures")), Value(250));
  // The empty item between the commas is refused with an exception, where an unreadable single
  // field would have given 0. The caller therefore has to expect augmentParams() to throw.
  responseMap->exposureTimesField()->SetValue("1,,2");
  Value::Map refused;
  EXPECT_THROW(responseMap->augmentParams(refused), std::invalid_argument);

  EXPECT_TRUE(experimentUIFor("Offset/gain correction file"));
  EXPECT_TRUE(experimentUIFor("Response map correction file"));
}

TEST_F(ExperimentPanelsTest, SIMPanelsGiveCountsOrderHandlersAndBleachCompensations) {
  // The longer wavelength is registered first, so the order of the fields checked below cannot
  // simply be the order of registration.
  auto red = makeLight("561", 561), blue = makeLight("488", 488);
  depot().addHandler(red, nullptr);
  depot().addHandler(blue, nullptr);
  auto angle =
      std::make_shared<DeviceHandler>("SI angle", "si", true, DeviceHandler::Callbacks{}, GENERIC_DEVICE);
  depot().addHandler(angle, nullptr);

  auto* sim = new BaseSIMExperimentUI(frame_, KEY, BaseSIMExperimentUI::Kind::SIM);
  ASSERT_EQ(sim->bleachFields().size(), 2u);  // by wavelength: 488, then 561
  ASSERT_EQ(sim->orderChoice()->GetCount(), 2u);
  EXPECT_EQ(sim->orderChoice()->GetString(0), "Z, Angle, Phase");
  // Bleach compensation is typed as a percentage and passed on as a fraction: "2" for the 488
  // light becomes 0.02.
  sim->bleachFields()[0]->SetValue("2");
  sim->bleachFields()[1]->SetValue("lots");
  sim->orderChoice()->SetSelection(1);
  Value::Map params;
  sim->augmentParams(params);
  EXPECT_EQ(*params.find(Value("numAngles")), Value(3));
  EXPECT_EQ(*params.find(Value("numPhases")), Value(5));
  // The choice passes on its text and not its index; entry 1 is "Z, Phase, Angle".
  EXPECT_EQ(*params.find(Value("collectionOrder")), Value("Z, Phase, Angle"));
  EXPECT_EQ(handlerFromValue(*params.find(Value("angleHandler"))), angle);
  // No phase device was registered, so the parameter is present but None, while the angle device
  // is found and passed on.
  EXPECT_TRUE(params.find(Value("phaseHandler"))->isNone());
  const Value* bleach = params.find(Value("bleachCompensations"));
  ASSERT_TRUE(bleach && bleach->isMap());
  EXPECT_DOUBLE_EQ(bleach->get(Value("488"))->asDouble(), 0.02);
  EXPECT_DOUBLE_EQ(bleach->get(Value("561"))->asDouble(), 0.0);  // unreadable: no compensation

  // Stored: the next panel starts from the texts; "Do only one angle" gives one angle.
  auto* again = new BaseSIMExperimentUI(frame_, KEY, BaseSIMExperimentUI::Kind::SIM);
  EXPECT_EQ(again->bleachFields()[1]->GetValue(), "lots");
  EXPECT_EQ(again->orderChoice()->GetSelection(), 1);
  // The box overrides the 3 angles that the same kind of panel gave above.
  again->oneAngleBox()->SetValue(true);
  Value::Map one;
  again->augmentParams(one);
  EXPECT_EQ(*one.find(Value("numAngles")), Value(1));

  auto* flat = new BaseSIMExperimentUI(frame_, KEY, BaseSIMExperimentUI::Kind::SIM_2D);
  Value::Map twoD;
  flat->augmentParams(twoD);
  EXPECT_EQ(*twoD.find(Value("numPhases")), Value(3));
  // The 2D kind has no such box, so the accessor returns null and must be checked before use. It
  // also takes 3 phases where the full kind takes 5.
  EXPECT_FALSE(flat->oneAngleBox());

  // SIM Flux: its own counts, and a count that is not a whole number stops the start.
  auto* flux = new BaseSIMExperimentUI(frame_, KEY, BaseSIMExperimentUI::Kind::FLUX);
  EXPECT_EQ(flux->phasesField()->GetValue(), "50");
  EXPECT_EQ(flux->anglesField()->GetValue(), "2");
  // The counts of this kind come from fields the user can edit: 7 replaces the 50 shown at first,
  // and the angles stay at 2.
  flux->phasesField()->SetValue("7");
  Value::Map fluxParams;
  flux->augmentParams(fluxParams);
  EXPECT_EQ(*fluxParams.find(Value("numPhases")), Value(7));
  EXPECT_EQ(*fluxParams.find(Value("numAngles")), Value(2));
  // A count with a fraction raises an error that names the field, unlike the rotator panel's
  // steps, where "4.5" silently became 0.
  flux->anglesField()->SetValue("2.5");
  EXPECT_NE(testsupport::failure([&] {
              Value::Map bad;
              flux->augmentParams(bad);
            }).find("Number of angles must be a whole number"),
            std::string::npos);

  // The three kinds are registered under separate experiment type names, and each must have its
  // panel.
  for (const char* type : {"Structured Illumination", "2D Structured Illumination", "SIM Flux"})
    EXPECT_TRUE(experimentUIFor(type)) << type;
}

}  // namespace
