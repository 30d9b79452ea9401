/*
 * Builds a tool window from two columns of canvases and button rows, and gives each button a job
 * that acts on a view or on the stage. The constructor creates the children, collects the buttons
 * in one list per row so they can be looked up by label later, and attaches the keyboard handlers
 * last, once the views exist. One set of altitudes feeds both the Z view's markers and the
 * touch-down move. Start-up goes through makeWindow, which shows the frame and then fits it a
 * second time from the event loop.
 */
#include "vantrel/gui/macroStage/macroStageWindow.h"

#include <fmt/format.h>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "vantrel/gui/guiUtils.h"
#include "vantrel/gui/keyboard.h"
#include "vantrel/gui/macroStage/macroStageXY.h"
#include "vantrel/gui/macroStage/zSafetyDialog.h"
#include "vantrel/gui/macroStage/zStackPanel.h"
#include "vantrel/interfaces/limitedZMove.h"
#include "vantrel/interfaces/stageMover.h"

namespace vantrel::gui {

namespace {

// Each word sits over its view.
const char* const TITLE = "Macro Stage XY                                    Macro Stage Z"
                          "                                    Experiment Histogram";

}  // namespace

MacroStageWindow::MacroStageWindow(wxWindow* parent, StageAltitudes altitudes)
    : wxFrame(parent, wxID_ANY, TITLE, wxPoint(1280, 0), wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxRESIZE_BORDER | wxFRAME_NO_TASKBAR |
                  wxFRAME_TOOL_WINDOW),
      altitudes_(altitudes) {
  auto* panel = new wxPanel(this);
  panel->SetBackgroundColour(*wxWHITE);
  SetBackgroundColour(*wxWHITE);
  // Layout units to pixels: unit(4, 7) is 4 * 84 by 7 * 56, so the XY view gets 336 x 392.
  auto unit = [](int w, int h) { return wxSize(w * MACRO_GRID_X, h * MACRO_GRID_Y); };

  // The row lists hold plain pointers; the panel, as wx parent, owns the buttons. A null tooltip
  // leaves the button without one.
  auto makeButton = [&](const char* label, const char* tooltip, std::function<void()> job,
                        std::vector<wxButton*>& row) {
    auto* b = new wxButton(panel, wxID_ANY, wxString::FromUTF8(label));
    if (tooltip) b->SetToolTip(wxString::FromUTF8(tooltip));
    b->Bind(wxEVT_BUTTON, guarded(label, std::move(job)));
    row.push_back(b);
    return b;
  };

  auto* columns = new wxBoxSizer(wxHORIZONTAL);
  auto* left = new wxBoxSizer(wxVERTICAL);
  xy_ = new MacroStageXY(panel, unit(4, 7));
  left->Add(xy_, 0);
  auto* xyRow = new wxBoxSizer(wxHORIZONTAL);
  xyRow->Add(makeButton("Set safeties", "Click twice on the XY Macro Stage view to set the XY motion limits.",
                        [this] { xy_->setSafeties(); }, xyButtons_));
  xyRow->Add(makeButton("Switch control", "Change which stage motion device the keypad controls.",
                        [] { stageMover::get().changeMover(); }, xyButtons_));
  xyRow->Add(makeButton("Recenter", nullptr, [] { stageMover::get().recenterFineMotion(); }, xyButtons_));
  left->Add(xyRow, 0);
  columns->Add(left, 0);

  auto* right = new wxBoxSizer(wxVERTICAL);
  z_ = new MacroStageZ(panel, unit(5, 6), altitudes_);
  right->Add(z_, 0);
  auto* below = new wxBoxSizer(wxHORIZONTAL);
  auto* keyColumn = new wxBoxSizer(wxVERTICAL);
  zKey_ = new MacroStageZKey(panel, unit(3, 1));
  keyColumn->Add(zKey_, 0);
  auto* zRow = new wxBoxSizer(wxHORIZONTAL);
  zRow->Add(makeButton("Set safeties", nullptr, [this] { showDialog(this); }, zButtons_));
  // int() drops any fraction, so the default altitude reads 7900. The string has to outlive the
  // c_str() call below, which is why it is a named local.
  std::string touchTip = fmt::format("Bring the stage down to {}μm", int(altitudes_.slideTouchdown));
  zRow->Add(makeButton("Touch down", touchTip.c_str(), [this] { touchDown(); }, zButtons_));
  keyColumn->Add(zRow, 0);
  below->Add(keyColumn, 0);
  stack_ = createSaveTopBottomPanel(panel);
  below->Add(stack_, 0, wxLEFT, 4);
  right->Add(below, 0);
  columns->Add(right, 0, wxLEFT, 4);

  panel->SetSizer(columns);
  auto* frameSizer = new wxBoxSizer(wxVERTICAL);
  frameSizer->Add(panel, 1, wxEXPAND);
  SetSizerAndFit(frameSizer);
  // wx sends key events to the focused window and does not pass them up to its parents, so
  // handlers on the frame alone would miss keys typed while a canvas has the focus.
  for (wxWindow* w : {static_cast<wxWindow*>(this), static_cast<wxWindow*>(panel), static_cast<wxWindow*>(xy_),
                      static_cast<wxWindow*>(z_), static_cast<wxWindow*>(zKey_)})
    setKeyboardHandlers(w);
}

// "Set safeties" exists in both rows, so the label alone is ambiguous and zRow decides. The match
// is exact; an unknown label gives nullptr.
wxButton* MacroStageWindow::button(const wxString& label, bool zRow) const {
  for (wxButton* b : zRow ? zButtons_ : xyButtons_)
    if (b->GetLabel() == label) return b;
  return nullptr;
}

void MacroStageWindow::touchDown() { moveZCheckMoverLimits(altitudes_.slideTouchdown); }

namespace macroStageWindow {

MacroStageWindow* makeWindow(wxWindow* parent, StageAltitudes altitudes) {
  // The frame belongs to wx, so callers must not delete the returned pointer.
  auto* window = new MacroStageWindow(parent, altitudes);
  window->Show();
  // GTK knows the text fields' real sizes only once they are shown: the stack panel fitted itself
  // before, so it and the window are fitted again, or the panel's bottom row is cut off.
  window->CallAfter([window] {
    // Inner panel first: the window's size is computed from its children's minimum sizes, so
    // fitting it before the panel would use the stale ones.
    ZStackPanel* stack = window->stackPanel();
    stack->GetSizer()->SetSizeHints(stack);
    window->GetSizer()->SetSizeHints(window);
    window->Fit();
  });
  return window;
}

}  // namespace macroStageWindow

}  // namespace vantrel::gui
