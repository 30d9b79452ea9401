#pragma once
// The site field of the multi-site dialog: saved sites by number, with ranges and visiting
// frequencies ("1-4,5(2),6-10(4)").
#include <wx/panel.h>

#include <vector>

#include "vantrel/experiment/siteList.h"

class wxTextCtrl;

namespace vantrel::gui {

class EnumerateSitesPanel : public wxPanel {
 public:
  EnumerateSitesPanel(wxWindow* parent, const wxString& label, wxSize size = wxSize(200, -1),
                      wxSize minSize = wxSize(280, -1));

  // The listed sites that exist, with their frequencies; none when the text does not parse.
  std::vector<siteList::ListedSite> getSitesList() const;
  wxTextCtrl* field() const { return field_; }

 private:
  wxTextCtrl* field_ = nullptr;
};

}  // namespace vantrel::gui
