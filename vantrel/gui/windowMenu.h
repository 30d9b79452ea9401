#pragma once
// The window menu (Ctrl+M, or a right click on the main window's empty area): arranges the
// program's windows, shows and hides the secondary ones, and opens the devices' debug windows.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class wxMenu;
class wxWindow;

namespace vantrel::gui {

inline constexpr int FIRST_MENU_ID = 1000;
inline constexpr size_t MENU_TITLE_LENGTH = 50;

// Where the menu finds the primary and secondary windows (start-up's lists); unset, it has none.
struct WindowLists {
  std::function<std::vector<wxWindow*>()> primary;
  std::function<std::vector<wxWindow*>()> secondary;
};
WindowLists& windowLists();

// How the menu is shown: popped up at the mouse over the window; tests replace it.
using MenuPresenter = std::function<void(wxWindow* parent, wxMenu& menu)>;
MenuPresenter& menuPresenter();

// The menu for `parent`, its actions bound to it.
std::unique_ptr<wxMenu> makeWindowMenu(wxWindow* parent);
// Builds the menu and shows it over `parent`.
void martialWindows(wxWindow* parent);

// Shows a hidden window (restores a minimised one) or hides a shown one, and stores whether it
// is shown in "windowState" + its title.
void showHideWindow(wxWindow* window);
// showHideWindow for the secondary window titled as the shell window.
void showHideShell(wxWindow* parent);

}  // namespace vantrel::gui
