#pragma once
// Starting the value log viewer, a program of its own, on this run's value logs.
#include <filesystem>
#include <vector>

namespace vantrel::gui {

// The viewer's executable: "vantrel-logviewer" beside this program's own, or found on the
// PATH when there is none there. Tests replace it.
std::filesystem::path& valueLogViewerProgram();

// Starts the viewer with `files` as its arguments, each one word whatever characters it holds
// (no shell is involved). Fails, saying so, when the program cannot be started.
void launchValueLogViewer(const std::vector<std::filesystem::path>& files);

}  // namespace vantrel::gui
