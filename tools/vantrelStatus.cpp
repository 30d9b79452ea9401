// vantrel-status: reads the configuration as the program does (same command line) and reports
// whether the configured remote devices' hosts and ports answer.
#include <cstdio>
#include <exception>

#include "vantrel/config.h"
#include "vantrel/status.h"

int main(int argc, char** argv) {
  try {
    vantrel::VantrelConfig config(argc, argv);
    std::string report = vantrel::status::buildReport(config.depot_config, vantrel::status::systemProbes());
    std::fputs(report.c_str(), stdout);
    // An empty table is no reassurance: say so, and let scripts see it.
    if (vantrel::status::surveyDevices(config.depot_config).targets.empty()) {
      std::string read;
      for (const std::string& f : config.depot_config.files) read += (read.empty() ? "" : ", ") + f;
      std::fprintf(stderr, "vantrel-status: nothing to check: no device with a host and port (device files read: %s)\n",
                   read.empty() ? "none" : read.c_str());
      return 1;
    }
    return 0;
  } catch (const vantrel::CommandLineError& e) {
    std::fputs(e.what(), e.exitCode == 0 ? stdout : stderr);
    return e.exitCode;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vantrel-status: %s\n", e.what());
    return 1;
  }
}
