// vantrel-logviewer: plots value logs against time and follows them as they grow. Arguments are
// log files or directories of them; without any, the "*.log" files of the current directory.
#include <wx/app.h>

#include <filesystem>
#include <string>
#include <vector>

#include "vantrel/gui/valueLogViewer.h"
#include "vantrel/util/valueLogSource.h"

namespace {

class ViewerApp : public wxApp {
 public:
  bool OnInit() override {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(argv[i].utf8_string());
    auto* viewer = new vantrel::gui::ValueLogViewer();
    viewer->addFiles(vantrel::valueLogFilesFrom(arguments, std::filesystem::current_path()), true);
    viewer->Show();
    return true;
  }
};

}  // namespace

wxIMPLEMENT_APP(ViewerApp);
