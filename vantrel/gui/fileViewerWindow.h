#pragma once
// FileViewer: an image sequence viewer over one data file.
#include <memory>
#include <string>

#include "vantrel/gui/imageSequenceViewer.h"

namespace vantrel {
class DataDoc;
}

namespace vantrel::gui {

class FileViewer : public ImageSequenceViewer {
 public:
  // Fails (with the data document's reason) before any window is made.
  FileViewer(const std::string& filename, wxWindow* parent);
  FileViewer(std::shared_ptr<DataDoc> doc, const std::string& filename, wxWindow* parent);

 private:
  std::shared_ptr<DataDoc> doc_;  // keeps the file's pixels mapped
};

}  // namespace vantrel::gui
