#include "vantrel/gui/valueLogViewerLaunch.h"

#include <fmt/format.h>
#include <wx/utils.h>

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace vantrel::gui {

namespace {
// Whether `program` names an executable file, directly or through the PATH: the toolkit reports
// an executable that cannot be started only after the fork, as a child that fails.
bool executable(const std::filesystem::path& program) {
  if (program.has_parent_path()) return ::access(program.c_str(), X_OK) == 0 && !std::filesystem::is_directory(program);
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path dir = dirs.substr(start, end - start);
    if (!dir.empty() && executable(dir / program)) return true;
    start = end + 1;
  }
  return false;
}

std::filesystem::path defaultProgram() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::filesystem::path beside = self.parent_path() / "vantrel-logviewer";
  if (!ec && std::filesystem::exists(beside, ec)) return beside;
  return "vantrel-logviewer";
}
}  // namespace

std::filesystem::path& valueLogViewerProgram() {
  static std::filesystem::path program = defaultProgram();
  return program;
}

void launchValueLogViewer(const std::vector<std::filesystem::path>& files) {
  std::vector<std::string> words{valueLogViewerProgram().string()};
  for (const auto& f : files) words.push_back(f.string());
  std::vector<const char*> argv;
  for (const auto& w : words) argv.push_back(w.c_str());
  argv.push_back(nullptr);
  // The toolkit runs the program from the list itself and collects it when it ends.
  if (!executable(valueLogViewerProgram()) || wxExecute(argv.data(), wxEXEC_ASYNC) <= 0)
    throw std::runtime_error(fmt::format("Could not start the value log viewer {}.", words[0]));
}

}  // namespace vantrel::gui
