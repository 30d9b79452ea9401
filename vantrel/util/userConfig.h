#pragma once
// The per-user settings store: one process-wide map from text keys to literal values, kept in
// the file "config.lit" of the settings directory and rewritten whole on every change. One mutex
// serialises every call and every file write, since light power handlers restore and store their
// values from several start-up threads at once.
#include <filesystem>
#include <string>

#include "vantrel/util/value.h"

namespace vantrel::userConfig {

inline constexpr const char* FILE_NAME = "config.lit";

// Sets the file to configDir/"config.lit" and loads it. A missing file gives an empty store. A
// file that cannot be read or is not one literal map is logged as an error, renamed aside to
// "config.lit.corrupt-YYYYmmdd-HHMMSS" (never overwriting an earlier one) and the store starts
// empty.
void initialize(const std::filesystem::path& configDir);

// The stored value of `key`; when there is none, stores `defaultValue`, writes the file and
// returns it. Throws NonWritableData (store and file unchanged) when the default is not a
// literal kind.
Value getValue(const std::string& key, const Value& defaultValue = Value());

// Stores `value` and writes the file. A value that is not a literal kind throws NonWritableData
// and changes nothing; a failed write throws std::runtime_error, leaving the store changed and
// the file as it was.
void setValue(const std::string& key, const Value& value);

// Reports that the stored value of `key` (in `entry` of it, when given) does not fit its use:
// `expected` says what would. The reader then ignores that value and goes on with its default.
// The warning names the settings file and the key, in the log and on standard error (the log
// keeps warnings only at a lower level than its default). Returns the message.
std::string warnUnfit(const std::string& key, const Value& value, const std::string& expected,
                      const std::string& entry = "");

// The settings file path; empty before initialize.
std::filesystem::path filePath();

// Forgets the path and every value (tests).
void reset();

}  // namespace vantrel::userConfig
