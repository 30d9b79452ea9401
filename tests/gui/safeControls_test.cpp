// Safe controls: values reach the owner only on an explicit commit, and the control falls back
// to the committed value otherwise.
#include "vantrel/gui/safeControls.h"

#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>

#include <optional>
#include <string>
#include <vector>

#include "guiWait.h"

using namespace vantrel;
using namespace vantrel::gui;
using vantrel::testsupport::pumpPending;

namespace {

class SafeControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "safe controls", wxPoint(40, 40), wxSize(300, 200));
    // Commit events travel up to the frame; pending events are bound on each control.
    frame->Bind(EVT_SAFE_CONTROL_COMMIT, [this](SafeControlCommitEvent& e) { commits.push_back(e.Value); });
    frame->Show();
  }
  void TearDown() override {
    frame->Destroy();
    pumpPending();
  }
  void watchPending(wxWindow* control) {
    control->Bind(EVT_SAFE_CONTROL_PENDING, [this](SafeControlPendingEvent& e) { pendings.push_back(e.Value); });
  }
  static void key(SafeSpinCtrlDouble* spin, int code, bool shift = false) {
    wxKeyEvent e(wxEVT_CHAR_HOOK);
    e.m_keyCode = code;
    e.m_shiftDown = shift;
    e.SetEventObject(spin->text());
    spin->text()->GetEventHandler()->ProcessEvent(e);
  }
  static void type(SafeSpinCtrlDouble* spin, const char* text) { spin->text()->SetValue(text); }
  // Types as the keyboard does: each key goes through the field's key handling and its
  // validator, and reaches the text only when nothing swallowed it.
  static void typeKeys(SafeSpinCtrlDouble* spin, const std::string& keys) {
    wxTextCtrl* text = spin->text();
    for (char c : keys) {
      wxKeyEvent hook(wxEVT_CHAR_HOOK);
      hook.m_keyCode = c;
      hook.m_uniChar = c;
      hook.SetEventObject(text);
      if (text->GetEventHandler()->ProcessEvent(hook)) continue;
      wxKeyEvent ch(wxEVT_CHAR);
      ch.m_keyCode = c;
      ch.m_uniChar = c;
      ch.SetEventObject(text);
      if (!text->GetEventHandler()->ProcessEvent(ch)) text->WriteText(wxString(c));
    }
  }

  wxFrame* frame;
  std::vector<double> commits;
  std::vector<std::optional<double>> pendings;
};

TEST_F(SafeControlsTest, EscapeRestoresAndEnterCommitsTheTypedValue) {
  auto* spin = new SafeSpinCtrlDouble(frame, 0, std::nullopt, 5, 10);
  watchPending(spin);
  EXPECT_EQ(spin->GetValue(), "10.");
  type(spin, "12.5");
  EXPECT_EQ(spin->pending(), 12.5);
  key(spin, WXK_ESCAPE);
  pumpPending();
  EXPECT_EQ(spin->GetValue(), "10.");
  EXPECT_EQ(spin->committed(), 10);
  EXPECT_FALSE(spin->pending().has_value());
  ASSERT_FALSE(pendings.empty());
  EXPECT_EQ(pendings.back(), std::nullopt) << "a cancel posts a pending event with no value";
  EXPECT_TRUE(commits.empty());

  type(spin, "12.5");
  key(spin, WXK_RETURN);
  EXPECT_TRUE(commits.empty()) << "events are posted, never delivered at once";
  pumpPending();
  EXPECT_EQ(commits, std::vector<double>{12.5});
  EXPECT_EQ(spin->committed(), 12.5);
}

TEST_F(SafeControlsTest, CommitsAreLimitedButSteppedPendingValuesAreNot) {
  auto* spin = new SafeSpinCtrlDouble(frame, 0, 10, 5, 0);
  type(spin, "15");
  key(spin, WXK_RETURN);
  pumpPending();
  EXPECT_EQ(commits, std::vector<double>{10});

  spin->SetValue(9);
  key(spin, WXK_UP, true);
  EXPECT_EQ(spin->pending(), 59);
  EXPECT_EQ(spin->GetValue(), "59.");
  key(spin, WXK_RETURN);
  pumpPending();
  EXPECT_EQ(commits, (std::vector<double>{10, 10}));
}

TEST_F(SafeControlsTest, TextTheFieldCannotTakeWholeIsRefusedAndTheCommittedValueRestored) {
  auto* spin = new SafeSpinCtrlDouble(frame, 0, std::nullopt, 5, 10);
  watchPending(spin);
  // "1e9": the exponent is not a character of this field, so the entry is refused whole, and
  // the rest of it with it; it must never be read as 19.
  spin->text()->ChangeValue("");
  typeKeys(spin, "1e9");
  EXPECT_EQ(spin->GetValue(), "10.");
  EXPECT_FALSE(spin->pending().has_value());
  EXPECT_TRUE(spin->refusing());
  key(spin, WXK_RETURN);
  pumpPending();
  EXPECT_TRUE(commits.empty());
  ASSERT_FALSE(pendings.empty());
  EXPECT_EQ(pendings.back(), std::nullopt) << "linked controls hear of the cancelled entry";
  EXPECT_FALSE(spin->refusing()) << "the next entry starts afresh";
  spin->text()->SetInsertionPointEnd();
  typeKeys(spin, "5");
  EXPECT_EQ(spin->pending(), 10.5) << "a new entry after the refused one is typed as usual";
  key(spin, WXK_ESCAPE);

  // Text put in whole (pasted) that typing could not make, and text that is not a number yet,
  // never commit a part of themselves or an earlier pending value.
  struct Case {
    const char* text;
    const char* shown;  // right after the text arrives
  };
  const Case cases[] = {{"4.2x", "10."}, {"1e9", "10."}, {"--4", "10."}, {"-", "-"}, {"", ""}, {"-.", "-."}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    type(spin, "4.2");
    EXPECT_EQ(spin->pending(), 4.2);
    type(spin, c.text);
    EXPECT_EQ(spin->GetValue(), c.shown);
    key(spin, WXK_RETURN);
    pumpPending();
    EXPECT_TRUE(commits.empty());
    EXPECT_EQ(spin->GetValue(), "10.");
    EXPECT_EQ(spin->committed(), 10);
    EXPECT_FALSE(spin->pending().has_value());
  }
}

TEST_F(SafeControlsTest, LosingTheFocusFallsBackToTheCommittedValue) {
  auto* spin = new SafeSpinCtrlDouble(frame, 0, 100, 1, 20);
  auto* elsewhere = new wxTextCtrl(frame, wxID_ANY, "", wxPoint(0, 100));
  spin->text()->SetFocus();
  type(spin, "30");
  elsewhere->SetFocus();
  // Whether or not the toolkit reported the loss of focus, the focus check cancels.
  spin->checkFocus();
  EXPECT_FALSE(spin->pending().has_value());
  EXPECT_EQ(spin->GetValue(), "20.");
  pumpPending();
  EXPECT_TRUE(commits.empty());
}

TEST_F(SafeControlsTest, DraggingTheGaugeMirrorsIntoTheFieldAndReleaseCommitsOnce) {
  auto* sg = new SpinGauge(frame, 0, 100);
  sg->SetSize(0, 0, 200, 60);
  frame->Layout();
  pumpPending();
  SetPointGauge* gauge = sg->gauge();
  int middle = gauge->GetClientSize().x / 2;
  wxMouseEvent down(wxEVT_LEFT_DOWN);
  down.m_x = middle;
  down.m_leftDown = true;
  gauge->GetEventHandler()->ProcessEvent(down);
  pumpPending();
  EXPECT_EQ(gauge->pending(), 50);
  EXPECT_EQ(sg->spinCtrl()->pending(), 50) << "the spin field shows the gauge's pending value";
  wxMouseEvent up(wxEVT_LEFT_UP);
  up.m_x = middle;
  gauge->GetEventHandler()->ProcessEvent(up);
  pumpPending();
  EXPECT_EQ(commits, std::vector<double>{50});
  EXPECT_EQ(sg->GetValue(), 50);
  EXPECT_EQ(sg->spinCtrl()->committed(), 50);
  EXPECT_FALSE(sg->spinCtrl()->pending().has_value());
}

TEST_F(SafeControlsTest, SetValueFromAWorkerThreadIsMarshalledAndTheGaugeGlides) {
  auto* sg = new SpinGauge(frame, 0, 100, std::nullopt, [] { return std::optional<double>(20); });
  sg->SetValue(20);
  pumpPending();
  SetPointGauge* gauge = sg->gauge();
  while (gauge->displayedSetPoint() != 20) gauge->tick();
  std::thread([&] { sg->SetValue(50); }).join();
  EXPECT_EQ(sg->GetValue(), 20) << "applied on the GUI thread only";
  pumpPending();
  EXPECT_EQ(sg->GetValue(), 50);
  EXPECT_EQ(sg->spinCtrl()->GetValue(), "50.0");
  while (gauge->displayedSetPoint() != 50) gauge->tick();
  gauge->SetValue(80);  // 30 % of the range away
  int ticks = 0;
  while (gauge->displayedSetPoint() != 80 && ticks < 100) {
    gauge->tick();
    ++ticks;
  }
  EXPECT_EQ(ticks, 11) << "a 30 % change glides over 11 ticks";
  gauge->SetValue(80.5);
  gauge->tick();
  EXPECT_EQ(gauge->displayedSetPoint(), 80.5) << "a change below 1 % is shown at the next tick";
  ASSERT_TRUE(vantrel::testsupport::pumpUntil([&] { return gauge->gaugeValue().last.has_value(); }));
  EXPECT_EQ(gauge->gaugeValue().last, 20);
  EXPECT_FALSE(gauge->gaugeValue().onTarget());
}

}  // namespace
