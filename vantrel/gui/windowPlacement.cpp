#include "vantrel/gui/windowPlacement.h"

#include <wx/display.h>
#include <wx/progdlg.h>
#include <wx/toplevel.h>

#include <vector>

#include "vantrel/util/userConfig.h"
#include "vantrel/windowPositions.h"

namespace vantrel::gui {

std::vector<wxTopLevelWindow*> topLevelWindows() {
  std::vector<wxTopLevelWindow*> out;
  for (wxWindow* w : wxTopLevelWindows)
    if (auto* t = dynamic_cast<wxTopLevelWindow*>(w)) out.push_back(t);
  return out;
}

namespace {

windows::Rect toRect(const wxRect& r) { return {r.x, r.y, r.width, r.height}; }

}  // namespace

void restoreWindowPositions() {
  std::map<std::string, windows::Point> stored =
      windows::readPositions(userConfig::getValue(windows::WINDOW_POSITIONS, Value(Value::Map{})));
  std::vector<windows::Rect> screens;
  for (unsigned i = 0; i < wxDisplay::GetCount(); ++i) screens.push_back(toRect(wxDisplay(i).GetGeometry()));
  windows::Rect primaryArea = toRect(wxDisplay().GetClientArea());
  for (wxTopLevelWindow* w : topLevelWindows()) {
    std::string title = w->GetTitle().utf8_string();
    if (!windows::isRemembered(title)) continue;
    // One move to the final place: a window manager answers each move in its own time, and an
    // intermediate place could arrive last.
    wxRect rect = w->GetRect();
    if (auto found = stored.find(title); found != stored.end()) rect.SetPosition(wxPoint(found->second.x, found->second.y));
    if (auto moved = windows::placeOnScreen(toRect(rect), screens, primaryArea)) rect.SetPosition(wxPoint(moved->x, moved->y));
    if (rect.GetPosition() != w->GetPosition()) w->Move(rect.GetPosition());
  }
}

void storeWindowPositions() {
  std::vector<windows::WindowPlace> places;
  for (wxTopLevelWindow* w : topLevelWindows()) {
    // The start-up progress dialog is still there when the program is closed during start-up;
    // it is never shown again, so it has no place to remember.
    if (dynamic_cast<wxProgressDialog*>(w)) continue;
    wxPoint p = w->GetPosition();
    places.push_back({w->GetTitle().utf8_string(), p.x, p.y});
  }
  userConfig::setValue(windows::WINDOW_POSITIONS, windows::positionsToSave(places));
}

}  // namespace vantrel::gui
