/*
 * Opens one data file as an image sequence window: the filename constructor loads the document and
 * delegates, and the second passes its image array to the base viewer.
 */
#include "vantrel/gui/fileViewerWindow.h"

#include "vantrel/util/datadoc.h"

namespace vantrel::gui {

FileViewer::FileViewer(const std::string& filename, wxWindow* parent)
    : FileViewer(std::make_shared<DataDoc>(filename), filename, parent) {}

// The base class is initialised before doc_, so the array is read before the pointer is moved
// from.
FileViewer::FileViewer(std::shared_ptr<DataDoc> doc, const std::string& filename, wxWindow* parent)
    : ImageSequenceViewer(doc->getImageArray(), "Viewer for " + filename, parent), doc_(std::move(doc)) {
  SetTitle(wxString::FromUTF8(title()));
  if (!doc_->incompletePlanes.empty()) setIncompletePlanes(doc_->incompletePlanes);
}

}  // namespace vantrel::gui
