/*
 * Offers a text field for naming saved stage sites and turns its text into a site list. The saved
 * sites are fetched for the initial text and again at each getSitesList call, so sites added or
 * removed in between are taken into account.
 */
#include "vantrel/gui/dialogs/experiment/enumerateSitesPanel.h"

#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <set>

#include "vantrel/gui/guiUtils.h"
#include "vantrel/interfaces/stageMover.h"

namespace vantrel::gui {

namespace {

// Without a stage mover the list is empty, and get() is not called.
std::vector<Site> savedSites() {
  return stageMover::exists() ? stageMover::get().getAllSites() : std::vector<Site>{};
}

}  // namespace

EnumerateSitesPanel::EnumerateSitesPanel(wxWindow* parent, const wxString& label, wxSize size, wxSize minSize)
    : wxPanel(parent) {
  // If the newest site has number 7, the field starts as "1-7"; getSitesList leaves out numbers in
  // that range that no longer exist.
  auto sites = savedSites();
  // Sites are kept in the order they were added: the last one is the newest.
  wxString initial = sites.empty() ? wxString("You must select points first")
                                   : wxString::Format("1-%d", sites.back().uniqueID);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  field_ = dynamic_cast<wxTextCtrl*>(addLabeledInput(this, sizer, wxID_ANY, label, initial, size, minSize));
  field_->SetToolTip(
      "Comma-delimited, or with range indicators, for example:\n1, 3, 5-10, 14, 17-23\nYou may also include "
      "frequencies in parentheses, e.g.\n1-4,5(2),6-10(4)\nto use sites 1-4 every time, site 5 every other time, and "
      "sites 6-10 every fourth time.");
  SetSizerAndFit(sizer);
}

std::vector<siteList::ListedSite> EnumerateSitesPanel::getSitesList() const {
  std::set<int> existing;
  for (const Site& site : savedSites()) existing.insert(site.uniqueID);
  return siteList::getSitesList(field_->GetValue().utf8_string(), existing);
}

}  // namespace vantrel::gui
