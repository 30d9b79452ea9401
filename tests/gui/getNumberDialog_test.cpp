// The shared value dialogs, driven inside their own modal loop: Return confirms from any field,
// "Cancel" and Escape give no value.
#include "vantrel/gui/dialogs/getNumberDialog.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/textctrl.h>

#include <functional>

#include "vantrel/gui/exceptionBox.h"

using namespace vantrel::gui;

namespace {

// What the running test wants done to the dialog. runModal looks it up only when the queued call
// runs, so each test assigns it before asking for values.
std::function<void(GetManyNumbersDialog&)> gAction;
std::string gTitle;

// Shows the dialog for real and acts on it once its modal loop runs, as a person would.
int runModal(wxDialog& dialog) {
  // Any other kind of dialog is answered with Cancel at once, so it cannot hold up the test
  // waiting for a person.
  auto* asked = dynamic_cast<GetManyNumbersDialog*>(&dialog);
  if (!asked) return wxID_CANCEL;
  gTitle = dialog.GetTitle().utf8_string();
  // Queued before ShowModal because that call blocks until the dialog ends; the modal loop then
  // runs the action, which has to close the dialog.
  dialog.CallAfter([asked] { gAction(*asked); });
  return dialog.ShowModal();
}

// Hands the event straight to the field's handlers, so the test does not depend on keyboard focus
// or a window manager.
void pressReturnIn(wxTextCtrl* field) {
  wxCommandEvent e(wxEVT_TEXT_ENTER, field->GetId());
  e.SetEventObject(field);
  field->GetEventHandler()->ProcessEvent(e);
}

void click(GetManyNumbersDialog& dialog, int id) {
  auto* button = dynamic_cast<wxButton*>(dialog.FindWindow(id));
  ASSERT_NE(button, nullptr);
  wxCommandEvent e(wxEVT_BUTTON, id);
  e.SetEventObject(button);
  button->GetEventHandler()->ProcessEvent(e);
}

void pressEscapeIn(wxTextCtrl* field) {
  wxKeyEvent e(wxEVT_CHAR_HOOK);
  e.m_keyCode = WXK_ESCAPE;
  e.SetEventObject(field);
  field->GetEventHandler()->ProcessEvent(e);
}

class GetNumberDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { setModalHook(&runModal); }
  // The hook and the action are globals, so both are cleared to keep one test's answers out of the
  // next.
  void TearDown() override {
    setModalHook(nullptr);
    gAction = nullptr;
  }
};

TEST_F(GetNumberDialogTest, ReturnOrOkayConfirmsCancelOrEscapeGiveNothing) {
  struct Case {
    const char* what;
    std::function<void(GetManyNumbersDialog&)> act;
    std::optional<std::string> result;
  };
  // Both confirming ways must return the edited text, and both dismissing ways must return no
  // value even though the field was edited first.
  const Case cases[] = {
      {"Return", [](GetManyNumbersDialog& d) { pressReturnIn(d.fields()[0]); }, "dapi"},
      {"Okay", [](GetManyNumbersDialog& d) { click(d, wxID_OK); }, "dapi"},
      {"Cancel", [](GetManyNumbersDialog& d) { click(d, wxID_CANCEL); }, std::nullopt},
      {"Escape", [](GetManyNumbersDialog& d) { pressEscapeIn(d.fields()[0]); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gAction = [&c](GetManyNumbersDialog& d) {
      ASSERT_EQ(d.fields().size(), 1u);
      EXPECT_EQ(d.fields()[0]->GetValue(), "proposed");
      EXPECT_EQ(d.GetDefaultItem(), d.FindWindow(wxID_OK)) << "Return on the dialog presses Okay";
      // Differs from the proposed text, so a result of "dapi" proves the field was read on
      // closing. ChangeValue sends no text event.
      d.fields()[0]->ChangeValue("dapi");
      c.act(d);
    };
    EXPECT_EQ(getNumberFromUser(nullptr, "New Path Name", "Name", "proposed", false), c.result);
    EXPECT_EQ(gTitle, "New Path Name");
  }
}

TEST_F(GetNumberDialogTest, SeveralValuesComeBackInOrderFromReturnInAnyField) {
  gAction = [](GetManyNumbersDialog& d) {
    ASSERT_EQ(d.fields().size(), 2u);
    // Edits the second field but presses Return in the first: the result {"0", "250"} shows that
    // the untouched field keeps its proposal and the other its edit.
    d.fields()[1]->ChangeValue("250");
    pressReturnIn(d.fields()[0]);
  };
  auto values = getManyNumbersFromUser(nullptr, "Histogram", {"Blackpoint", "Whitepoint"}, {"0", "100"}, false);
  ASSERT_TRUE(values.has_value());
  EXPECT_EQ(*values, (std::vector<std::string>{"0", "250"}));

  gAction = [](GetManyNumbersDialog& d) { click(d, wxID_CANCEL); };
  EXPECT_FALSE(getManyNumbersFromUser(nullptr, "Histogram", {"Blackpoint", "Whitepoint"}, {"0", "100"}, false));
}

}  // namespace
