#pragma once
// Opens every file dropped on its window in a file viewer.
#include <wx/dnd.h>

namespace vantrel::gui {

class ViewFileDropTarget : public wxFileDropTarget {
 public:
  explicit ViewFileDropTarget(wxWindow* parent) : parent_(parent) {}
  bool OnDropFiles(wxCoord x, wxCoord y, const wxArrayString& filenames) override;

 private:
  wxWindow* parent_;
};

}  // namespace vantrel::gui
