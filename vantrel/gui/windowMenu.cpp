/*
 * Builds a popup menu from the windows, log files, handlers and devices that exist at that moment,
 * and runs the entry chosen. martialWindows makes a new menu for each call, hands it to the
 * presenter and destroys it on return, so a presenter must be done with the menu by then. Each
 * entry has its own id and a handler bound to the top menu.
 */
#include "vantrel/gui/windowMenu.h"

#include <cxxabi.h>
#include <wx/app.h>
#include <wx/control.h>
#include <wx/menu.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

#include "vantrel/depot.h"
#include "vantrel/devices/device.h"
#include "vantrel/gui/messages.h"
#include "vantrel/gui/shellWindow.h"
#include "vantrel/gui/valueLogViewerLaunch.h"
#include "vantrel/gui/windowPlacement.h"
#include "vantrel/handlers/executor.h"
#include "vantrel/util/threads.h"
#include "vantrel/util/userConfig.h"
#include "vantrel/util/valueLogger.h"
#include "vantrel/windowPositions.h"

namespace vantrel::gui {

namespace {

// Drops null entries and windows already being destroyed. An unset list function gives an empty
// result, since calling an empty std::function would throw.
std::vector<wxWindow*> listed(const std::function<std::vector<wxWindow*>()>& list) {
  std::vector<wxWindow*> out;
  if (list)
    for (wxWindow* w : list())
      if (w && !w->IsBeingDeleted()) out.push_back(w);
  return out;
}

bool contains(const std::vector<wxWindow*>& windows, wxWindow* w) {
  return std::find(windows.begin(), windows.end(), w) != windows.end();
}

// The class name without its namespaces, as the user knows the device.
template <class T>
std::string classNameOf(const T& object) {
  // For a polymorphic object typeid gives the run-time class, so a base reference still yields the
  // derived name.
  const char* mangled = typeid(object).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  // __cxa_demangle allocates its result with malloc, hence free; after a failure the pointer is
  // null, which free accepts.
  std::free(demangled);
  size_t colons = name.rfind("::");
  return colons == std::string::npos ? name : name.substr(colons + 2);
}

// Titles and names as they are: a "&" would otherwise mark a mnemonic and vanish.
wxString menuText(const wxString& text) { return wxControl::EscapeMnemonics(text); }

// Runs a menu action, reporting a failure instead of letting it out of the event handler.
void guarded(const std::string& what, const std::function<void()>& action) {
  try {
    action();
  } catch (...) {
    reportCurrentException(what);
  }
}

class MenuBuilder {
 public:
  MenuBuilder(wxMenu& menu) : menu_(menu) {}

  void add(wxMenu& into, const wxString& label, std::function<void()> action) {
    // Ids run on across the top menu and its submenus: the first entry gets 1000, the next 1001,
    // so no two entries share a handler.
    int id = nextId_++;
    into.Append(id, label);
    // Bound on the top menu: submenus pass their events up to it.
    menu_.Bind(wxEVT_MENU, [action = std::move(action), label](wxCommandEvent&) {
      guarded("Window menu: " + label.utf8_string(), action);
    }, id);
  }
  // Entries added so far.
  int count() const { return nextId_ - FIRST_MENU_ID; }

  void addArrangeSubmenu(wxWindow* w, bool withCorner) {
    auto* sub = new wxMenu;
    add(*sub, "Raise to top", [w] { w->Raise(); });
    add(*sub, "Move to mouse", [w] { w->Move(wxGetMousePosition()); });
    if (withCorner) add(*sub, "Move to top-left corner", [w] { w->Move(0, 0); });
    // Cut before escaping, so that the cut cannot split a doubled "&".
    menu_.AppendSubMenu(sub, menuText(w->GetLabel().Left(MENU_TITLE_LENGTH)));
  }

 private:
  wxMenu& menu_;
  int nextId_ = FIRST_MENU_ID;
};

}  // namespace

WindowLists& windowLists() {
  static WindowLists lists;
  return lists;
}

std::unique_ptr<wxMenu> makeWindowMenu(wxWindow* parent) {
  auto menu = std::make_unique<wxMenu>();
  MenuBuilder build(*menu);
  build.add(*menu, "Reset window positions", [] { restoreWindowPositions(); });

  // Both lists are kept for the later loop over all top-level windows, which skips the ones
  // already handled here.
  std::vector<wxWindow*> primary = listed(windowLists().primary);
  std::vector<wxWindow*> secondary = listed(windowLists().secondary);
  for (wxWindow* w : primary)
    if (!w->GetLabel().empty()) build.addArrangeSubmenu(w, true);

  menu->AppendSeparator();
  for (wxWindow* w : secondary) {
    if (w->GetLabel().empty()) continue;
    auto* sub = new wxMenu;
    build.add(*sub, "Show/Hide", [w] { showHideWindow(w); });
    build.add(*sub, "Move to mouse", [w] { w->Move(wxGetMousePosition()); });
    menu->AppendSubMenu(sub, menuText(w->GetLabel().Left(MENU_TITLE_LENGTH)));
  }

  std::vector<std::filesystem::path> logs = ValueLogger::getLogFiles();
  build.add(*menu, "Launch ValueLogViewer", [logs, parent] {
    // Caught here so that the user sees the message over the parent window; anything not derived
    // from std::exception goes on to guarded.
    try {
      launchValueLogViewer(logs);
    } catch (const std::exception& e) {
      showMessage(e.what(), parent);
    }
  });
  // Must directly follow the launch entry, whose id this computes: with five entries so far, 1000
  // + 5 - 1 = 1004.
  menu->Enable(FIRST_MENU_ID + build.count() - 1, !logs.empty());

  menu->AppendSeparator();
  for (wxWindow* w : wxTopLevelWindows) {
    if (contains(primary, w) || contains(secondary, w) || w->IsBeingDeleted()) continue;
    if (!w->IsShown() || w->GetLabel().empty()) continue;
    build.addArrangeSubmenu(w, true);
  }

  for (const HandlerPtr& h : depot().getAllHandlers())
    if (auto executor = std::dynamic_pointer_cast<ExecutorHandler>(h))
      build.add(*menu, menuText(wxString::FromUTF8("debug  " + classNameOf(*h) + "  " + h->name)),
                [executor] { executor->showDebugWindow(); });
  for (const DevicePtr& d : depot().getAllDevices())
    if (d->hasDebugWindow())
      build.add(*menu, menuText(wxString::FromUTF8("debug  " + classNameOf(*d) + "  " + d->name)),
                [device = d] { device->showDebugWindow(); });
  return menu;
}

MenuPresenter& menuPresenter() {
  // PopupMenu takes client coordinates and returns once the menu is dismissed, which lets
  // martialWindows own the menu.
  static MenuPresenter presenter = [](wxWindow* parent, wxMenu& menu) {
    parent->PopupMenu(&menu, parent->ScreenToClient(wxGetMousePosition()));
  };
  return presenter;
}

void martialWindows(wxWindow* parent) {
  std::unique_ptr<wxMenu> menu = makeWindowMenu(parent);
  menuPresenter()(parent, *menu);
}

void showHideWindow(wxWindow* window) {
  auto* top = dynamic_cast<wxTopLevelWindow*>(window);
  // A minimised window can still count as shown, so toggling Show would hide it instead of
  // bringing it back.
  if (top && top->IsIconized())
    top->Iconize(false);
  else
    window->Show(!window->IsShown());
  userConfig::setValue(windows::WINDOW_STATE + window->GetLabel().utf8_string(), Value(window->IsShown() ? 1 : 0));
}

void showHideShell(wxWindow* parent) {
  for (wxWindow* w : listed(windowLists().secondary))
    if (w->GetLabel() == SHELL_WINDOW_TITLE) {
      showHideWindow(w);
      return;
    }
}

}  // namespace vantrel::gui
