#pragma once
// Runs Python in the embedded interpreter from a test: a script file (as `vantrel --script`
// runs it) or console chunks, collecting what they write.
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "tests/util/mrcTestArrays.h"
#include "vantrel/scripting/interpreter.h"

namespace vantrel::testsupport {

struct ScriptOutput {
  int status = -1;
  std::string out, err;
};

// Collects a chunk's output from whichever thread writes it.
struct Collected {
  std::mutex mutex;
  std::string out, err;
  scripting::Sink outSink() {
    return [this](const std::string& t) {
      std::lock_guard l(mutex);
      out += t;
    };
  }
  scripting::Sink errSink() {
    return [this](const std::string& t) {
      std::lock_guard l(mutex);
      err += t;
    };
  }
  std::string text() {
    std::lock_guard l(mutex);
    return out + err;
  }
};

inline ScriptOutput runScript(const ScratchDir& dir, const std::string& text, const std::vector<std::string>& args = {},
                              const std::string& name = "script.py") {
  const auto path = dir / name;
  std::ofstream(path) << text;
  Collected c;
  ScriptOutput r;
  r.status = scripting::Interpreter::instance().runFile(path, args, c.outSink(), c.errSink());
  r.out = c.out;
  r.err = c.err;
  return r;
}

struct ChunkOutput {
  scripting::StatementResult::Status status;
  std::string out, err;
  int exitCode = 0;
};

inline ChunkOutput runChunk(const std::string& source) {
  Collected c;
  auto result = scripting::Interpreter::instance().runStatement(source, c.outSink(), c.errSink());
  return {result.status, c.out, c.err, result.exitCode};
}

}  // namespace vantrel::testsupport
