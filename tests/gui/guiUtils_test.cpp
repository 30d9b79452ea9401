// Form utilities and the settings editor.
#include "vantrel/gui/guiUtils.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/propgrid/propgrid.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "guiWait.h"
#include "vantrel/gui/device.h"

using namespace vantrel;
using namespace vantrel::gui;
using vantrel::testsupport::pumpPending;

namespace {


TEST(GuiUtils, ValidatorsReportThroughTheirEvent) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "validators");
  frame->Show();
  struct Case {
    const BaseValidator* validator;
    const char* text;
    // The last two are expectations: what Validate returns, and the empty flag of the event. With
    // no event the flag stays false, as for the blank text that is allowed.
    bool allowEmpty, enabled, valid, empty;
  };
  const Case cases[] = {
      {&FLOATVALIDATOR, ".", false, true, true, false},     // a lone point is 0
      {&FLOATVALIDATOR, " 2.5 ", false, true, true, false},
      {&FLOATVALIDATOR, "abc", false, true, false, false},
      {&FLOATVALIDATOR, "", false, true, false, true},      // missing value
      {&FLOATVALIDATOR, "  ", true, true, true, false},     // empty allowed
      {&FLOATVALIDATOR, "abc", false, false, true, false},  // a disabled field never fails
      {&INTVALIDATOR, "4.5", false, true, false, false},
      {&INTVALIDATOR, "45", false, true, true, false},
      {&CSVVALIDATOR, "1, 2.5,3", false, true, true, false},
      {&CSVVALIDATOR, "1,,2", false, true, false, false},   // an empty piece
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The control keeps its own clone of the shared validator, which is why Validate is later
    // called on the field's validator and not on the one in the table.
    auto* field = new wxTextCtrl(frame, wxID_ANY, c.text, wxDefaultPosition, wxDefaultSize, 0, *c.validator);
    setAllowEmpty(field, c.allowEmpty);
    field->Enable(c.enabled);
    int events = 0;
    bool empty = false;
    // Kept in a named variable because Unbind finds a functor by its identity; a second, identical
    // lambda would not match.
    auto handler = [&](VantrelValidationErrorEvent& e) {
      ++events;
      empty = e.empty;
      EXPECT_EQ(e.control, field);
    };
    frame->Bind(EVT_VANTREL_VALIDATION_ERROR, handler);
    EXPECT_EQ(field->GetValidator()->Validate(frame), c.valid);
    // Runs pending events while the handler is still bound, so that a report that was queued is
    // counted too.
    pumpPending();
    // The handler refers to this pass's counters, so it must be gone before they go out of scope.
    frame->Unbind(EVT_VANTREL_VALIDATION_ERROR, handler);
    // A failure is reported exactly once, and success sends nothing.
    EXPECT_EQ(events, c.valid ? 0 : 1);
    EXPECT_EQ(empty, c.empty);
    field->Destroy();
  }
  frame->Destroy();
  // Destroy on a top-level window only schedules its deletion; handling pending events lets it
  // happen before the next test.
  pumpPending();
}

TEST(GuiUtils, LabelledInputsAndLenientParsing) {
  auto* frame = new wxFrame(nullptr, wxID_ANY, "inputs");
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  wxWindow* input = addLabeledInput(frame, sizer, wxID_ANY, "Exposure", "12");
  auto* text = dynamic_cast<wxTextCtrl*>(input);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->GetName(), "Exposure");
  EXPECT_EQ(tryParseNum(text), 12);
  text->SetValue("1.5");
  EXPECT_EQ(tryParseNum(text), 0) << "not an integer: the default";
  // The same text "1.5" gives 0 with the default integer conversion and 1.5 with this converter,
  // so the converter alone decides what counts as a number.
  EXPECT_EQ(tryParseNum(text, [](const std::string& s) { return numberText::parseDouble(s).value(); }), 1.5);
  text->SetValue("x");
  // Here the converter gets no number out of "x", and the caller's own default of -1 comes back
  // instead of 0.
  EXPECT_EQ(tryParseNum(text, [](const std::string& s) { return numberText::parseDouble(s).value(); }, -1), -1);
  frame->Destroy();
  pumpPending();
}

// An in-memory device: both getters return the same cache, and the update count shows whether the
// editor has written anything.
class FakeSettings : public SettingsSource {
 public:
  std::string settingsName() const override { return "fake"; }
  std::vector<std::pair<std::string, Value>> describeSettings() override {
    // Builds one description in the form the editor reads: the type name, the limits and the
    // read-only flag.
    auto d = [](const char* type, Value values) {
      return Value::map({{Value("type"), Value(type)}, {Value("values"), values}, {Value("readonly"), Value(false)}});
    };
    // What the second part holds depends on the type: a lowest and highest value for "int", the
    // greatest length for "str". The top of "counter" is beyond a signed 32-bit integer, so its
    // editor has to be a float one.
    return {{"gain", d("int", Value::tuple({Value(0), Value(100)}))},
            {"counter", d("int", Value::tuple({Value(0), Value(4294967295LL)}))},
            {"label", d("str", Value(8))},
            {"roi", d("tuple", Value())},
            {"mode", d("<class 'float'>", Value::tuple({Value(), Value()}))},
            {"weird", d("complex", Value())}};
  }
  Value::Map getAllSettings() override { return cache; }
  Value::Map cachedSettings() override { return cache; }
  void updateSettings(const Value::Map& changes) override {
    for (auto& [k, v] : changes) cache.set(k, v);
    ++updates;
  }
  // "weird" has a description but no value here.
  Value::Map cache = {{Value("gain"), Value(100)},      {Value("counter"), Value(5)}, {Value("label"), Value("abc")},
                      {Value("roi"), Value::tuple({Value(1), Value(2)})}, {Value("mode"), Value(1.5)}};
  int updates = 0;
};

TEST(SettingsEditor, BuildsEditorsAndClampsEditsUntilApplied) {
  auto device = std::make_shared<FakeSettings>();
  auto* editor = new SettingsEditor(device);
  EXPECT_EQ(editor->GetTitle(), "fake settings");
  wxPropertyGrid* grid = editor->grid();
  EXPECT_NE(dynamic_cast<wxIntProperty*>(grid->GetPropertyByName("gain")), nullptr);
  EXPECT_NE(dynamic_cast<wxFloatProperty*>(grid->GetPropertyByName("counter")), nullptr) << "beyond 32 bits";
  EXPECT_NE(dynamic_cast<wxFloatProperty*>(grid->GetPropertyByName("mode")), nullptr) << "long type name";
  EXPECT_NE(dynamic_cast<TupleOfIntsProperty*>(grid->GetPropertyByName("roi")), nullptr);
  EXPECT_EQ(grid->GetPropertyByName("weird"), nullptr) << "no editor: left out";
  editor->Show();
  pumpPending();
  EXPECT_EQ(grid->GetPropertyByName("roi")->GetValueAsString(), "1, 2");

  // Setting a value from code raises no change event in the grid, so the test calls
  // propertyChanged itself after each edit.
  grid->GetPropertyByName("gain")->SetValue(wxVariant(150L));
  editor->propertyChanged("gain");
  // 150 is above the limit of 100, so the clamped value must reach both the editor's pending
  // settings and the grid.
  EXPECT_EQ(*editor->current().find(Value("gain")), Value(100));
  EXPECT_EQ(grid->GetPropertyByName("gain")->GetValue().GetLong(), 100);
  grid->GetPropertyByName("gain")->SetValue(wxVariant(40L));
  editor->propertyChanged("gain");
  // The device still holds 100, so the pending 40 is shown in red.
  EXPECT_EQ(grid->GetPropertyTextColour(grid->GetPropertyByName("gain")), *wxRED) << "differs from the device";
  grid->GetPropertyByName("label")->SetValue(wxVariant("abcdefghijk"));
  editor->propertyChanged("label");
  // Eleven characters are cut to the eight that the description allows.
  EXPECT_EQ(*editor->current().find(Value("label")), Value("abcdefgh"));
  EXPECT_EQ(device->updates, 0) << "nothing is applied before OK or Apply";
  editor->Destroy();
  pumpPending();
}

}  // namespace

#include <wx/button.h>

#include "vantrel/gui/keyboard.h"

namespace {

TEST(Keyboard, ShortcutsAndKeysThatReachTheFocusedControl) {
  using K = vantrel::gui::Shortcut::Kind;
  auto step = vantrel::gui::shortcutFor(WXK_NUMPAD8);
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(step->kind, K::STEP);
  // The three numbers are the steps along X, Y and Z: keypad 8 moves one up in Y, while the Up
  // arrow moves in Z.
  EXPECT_EQ(step->direction, (std::array<int, 3>{0, 1, 0}));
  EXPECT_EQ(vantrel::gui::shortcutFor(WXK_NUMPAD4)->direction, (std::array<int, 3>{1, 0, 0}));
  EXPECT_EQ(vantrel::gui::shortcutFor(WXK_UP)->direction, (std::array<int, 3>{0, 0, 1}));
  EXPECT_EQ(vantrel::gui::shortcutFor(WXK_NUMPAD0)->kind, K::TAKE_IMAGE);
  // Keypad 5 is a known key that does nothing, which is not the same as having no shortcut, as for
  // the plain digit below.
  EXPECT_EQ(vantrel::gui::shortcutFor(WXK_NUMPAD5)->kind, K::NOTHING);
  EXPECT_FALSE(vantrel::gui::shortcutFor('8').has_value()) << "plain digits are typed, not shortcuts";

  auto* frame = new wxFrame(nullptr, wxID_ANY, "keys");
  auto* text = new wxTextCtrl(frame, wxID_ANY);
  auto* button = new wxButton(frame, wxID_ANY, "b");
  // The answer depends on the focused control as well as the key: a text field keeps keypad 8 as
  // input, though it would otherwise step the stage.
  EXPECT_TRUE(passesThrough(text, WXK_NUMPAD8)) << "typed into a text field";
  EXPECT_FALSE(passesThrough(button, WXK_UP)) << "the Up arrow on a button steps Z";
  EXPECT_TRUE(passesThrough(button, WXK_RETURN));
  EXPECT_TRUE(passesThrough(frame, WXK_ESCAPE));
  // With the frame itself focused nothing takes typed input, so keypad 2 is left to the shortcuts
  // while Escape still goes through.
  EXPECT_FALSE(passesThrough(frame, WXK_NUMPAD2));
  frame->Destroy();
  pumpPending();
}

}  // namespace
