#pragma once
// Where the tests find their data, their peers' scripts and the programs they start. Only
// testPaths.cpp knows the checkout's and the build's paths, so that no other object file carries
// them and a clone in another folder still hits the compiler cache.
#include <string>

namespace vantrel::testsupport {

// A path inside the checkout, from its top: sourcePath("tests/interop/mrcPeer.py").
std::string sourcePath(const std::string& relative);
// A path inside tests/data.
std::string testDataPath(const std::string& relative);
// A program of the build: "vantrel", "vantrel-status" or "vantrel-simprofiler".
std::string programPath(const std::string& name);

}  // namespace vantrel::testsupport
