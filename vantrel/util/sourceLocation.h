#pragma once
// Where a call was written, captured as a default argument. Our own small type, because
// clang 14 (the fuzzing build) cannot compile libstdc++'s std::source_location; both compilers
// have the builtins used here.
namespace vantrel {

struct SourceLocation {
  const char* file = "";
  unsigned lineNumber = 0;
  const char* function = "";

  static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                          const char* function = __builtin_FUNCTION()) {
    return SourceLocation{file, line, function};
  }
  constexpr const char* file_name() const { return file; }
  constexpr unsigned line() const { return lineNumber; }
  constexpr const char* function_name() const { return function; }
};

}  // namespace vantrel
