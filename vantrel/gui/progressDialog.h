#pragma once
// A progress dialog that worker threads can drive: its creation, updates and destruction are
// carried out on the GUI thread, in the order they were asked for.
#include <wx/progdlg.h>

#include <memory>
#include <string>

namespace vantrel::gui {

class ProgressDialog {
 public:
  ProgressDialog(const std::string& title, const std::string& message, int maximum = 100,
                 wxWindow* parent = nullptr, int style = wxPD_APP_MODAL | wxPD_AUTO_HIDE);
  // Destroys the dialog if Destroy was not asked for.
  ~ProgressDialog();
  ProgressDialog(const ProgressDialog&) = delete;
  ProgressDialog& operator=(const ProgressDialog&) = delete;

  // An empty message keeps the current one.
  void Update(int value, const std::string& message = {});
  void Destroy();

  // The toolkit's dialog while it exists (GUI thread only; null before creation and after
  // Destroy).
  wxProgressDialog* dialog() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vantrel::gui
