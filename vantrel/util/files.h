#pragma once
// The data and log directories. The user save directory (data directory joined with the login
// name) is the default folder of every save and load dialog.
#include <filesystem>
#include <string>

namespace vantrel::files {

// Reads both directories and creates the user save directory (with parents) if missing,
// printing "Making <dir>" to standard output.
void initialize(const std::filesystem::path& dataDir, const std::filesystem::path& logDir);
std::filesystem::path getUserSaveDir();
std::filesystem::path getLogDir();
// The login name of the user running the program.
std::string loginName();

}  // namespace vantrel::files
