#pragma once
// Shared helpers of the test programs.
#include <functional>
#include <string>

namespace vantrel::testsupport {

// Makes sure the depot can build its data server: until the real class is in the built-in
// table, a plain device stands in for it (tests about the depot and the simulated devices do
// not need the server).
void ensureServerClass();

// Builds the process-wide depot from the text of a device configuration, quietly.
// Without a [server] section, the data server is given an address of its own (see
// processLoopbackAddress), so that tests in parallel processes do not share its ports.
void buildDepot(const std::string& depotText);
// A loopback address (in 127/8) that differs between processes.
std::string processLoopbackAddress();

// The message `f` fails with, followed by " / " and its nested cause when it has one; "no
// failure" when it returns.
std::string failure(const std::function<void()>& f);

// Polls `done` until it holds (true) or `seconds` pass (false).
bool waitFor(const std::function<bool()>& done, double seconds = 30);

}  // namespace vantrel::testsupport
