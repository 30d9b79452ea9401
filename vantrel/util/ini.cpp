/*
 * Parses INI text into an ordered store and serves its values as text, integers, floating-point
 * numbers or booleans. readFile loads the bytes for readString, which gathers a whole text in
 * pending structures and merges them into defaults_ and sections_ once it has parsed. On a read,
 * lookup tries the section and then the defaults, resolve and expand replace '%' references, and
 * the typed getters convert the result. Keys are lower-cased before they are stored or searched
 * for. References are expanded at each read, so changing a referenced key changes the values built
 * from it.
 */
#include "vantrel/util/ini.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unordered_map>

#include "vantrel/util/format.h"

namespace vantrel {

namespace {

// The newline matters for joined values: it lets rtrim drop empty lines at the end of one.
constexpr std::string_view WHITESPACE = " \t\r\n\f\v";

std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(WHITESPACE);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(WHITESPACE);
  return s.substr(b, e - b + 1);
}

std::string_view rtrim(std::string_view s) {
  size_t e = s.find_last_not_of(WHITESPACE);
  return e == std::string_view::npos ? std::string_view{} : s.substr(0, e + 1);
}

// Text from the file as it may appear in a message: quoted, with control characters and bytes
// that are not UTF-8 escaped (a binary file given as configuration must not print raw bytes), and
// cut short.
std::string excerpt(std::string_view text) {
  constexpr size_t MAX = 60;
  if (text.size() <= MAX) return reprText(text);
  return reprText(text.substr(0, MAX)) + "...";
}

std::string describeSection(const std::string& section) {
  return section.empty() ? std::string("before any section") : fmt::format("section [{}]", section);
}

std::string whereIs(const IniValue& value, const std::string& section, const std::string& key) {
  if (value.line > 0)
    return fmt::format("{}, line {}, section [{}], key '{}'", value.source, value.line, section, key);
  return fmt::format("section [{}], key '{}'", section, key);
}

// One file's content before it is merged, so that a faulty file changes nothing.
struct PendingKey {
  std::string key;
  std::vector<std::string> lines;
  int line;
};
struct PendingSection {
  std::string name;
  int line;
  std::vector<PendingKey> keys;
  std::unordered_map<std::string, int> keyLines;  // repeats found in constant time
};

}  // namespace

std::string iniLower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values, which bytes above 127 are where char is signed.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The base class is initialised before the members, so the message is formatted while source and
// section still hold their text.
IniParseError::IniParseError(std::string source, int line, std::string section, const std::string& problem)
    : IniError(fmt::format("{}, line {}, {}: {}", source, line, describeSection(section), problem)),
      source_(std::move(source)),
      line_(line),
      section_(std::move(section)) {}

void IniStore::readString(std::string_view text, const std::string& source) {
  std::vector<PendingSection> parsed;
  std::unordered_map<std::string, int> sectionLines;
  // Whether the last key of the last section may continue on deeper-indented lines.
  bool haveKey = false;
  // Indentation of the latest header or key line. Continuation lines leave it alone, so they are
  // measured against their key, not the line above.
  size_t indentLevel = 0;
  int lineNo = 0;

  auto error = [&](const std::string& problem) {
    return IniParseError(source, lineNo, parsed.empty() ? std::string() : parsed.back().name, problem);
  };

  size_t pos = 0;
  // After a last line without a newline, pos is one past the end. Text ending in a newline stops
  // at the break, so no extra line is counted.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      if (pos == text.size()) break;
      end = text.size();
    }
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::string_view stripped = trim(line);
    // A comment neither ends a value nor adds an empty line to it.
    if (!stripped.empty() && (stripped.front() == '#' || stripped.front() == ';')) continue;
    if (stripped.empty()) {
      // More of the value may follow. "k = a", an empty line, an indented "b" and another empty
      // line give "a\n\nb\n", which the merge trims to "a\n\nb".
      if (haveKey) parsed.back().keys.back().lines.emplace_back();
      continue;
    }
    size_t indent = line.find_first_not_of(WHITESPACE);
    // Tested before headers and separators, so a deeper-indented line belongs to the value
    // whatever it looks like: after "a = 1", the line "  b = 2" makes the value "1\nb = 2". A tab
    // counts as one character.
    if (haveKey && indent > indentLevel) {
      parsed.back().keys.back().lines.emplace_back(stripped);
      continue;
    }
    indentLevel = indent;

    if (stripped.front() == '[') {
      // The shortest header is "[x]". Inner spaces are kept, so "[ a ]" and "[a]" are different
      // sections.
      if (stripped.size() < 3 || stripped.back() != ']')
        throw error(fmt::format("malformed section header {}", excerpt(stripped)));
      std::string name(stripped.substr(1, stripped.size() - 2));
      auto [first, added] = sectionLines.emplace(name, lineNo);
      // Built by hand because the error helper would name the preceding section; this one is not
      // in parsed.
      if (!added)
        throw IniParseError(source, lineNo, name, fmt::format("section [{}] repeated (first at line {})", name, first->second));
      parsed.push_back(PendingSection{std::move(name), lineNo, {}, {}});
      // The new section has no keys, so keys.back() must not be reached; an indented line after a
      // header starts a key.
      haveKey = false;
      continue;
    }
    if (parsed.empty()) throw error(fmt::format("{} outside any section (no section header before it)", excerpt(stripped)));

    size_t sep = stripped.find_first_of("=:");
    if (sep == std::string_view::npos)
      throw error(fmt::format("key {} has no value (expected '=' or ':')", excerpt(stripped)));
    std::string key = iniLower(rtrim(stripped.substr(0, sep)));
    if (key.empty()) throw error(fmt::format("no key name before '{}'", stripped[sep]));
    auto [first, added] = parsed.back().keyLines.emplace(key, lineNo);
    if (!added) throw error(fmt::format("key '{}' repeated (first at line {})", key, first->second));
    parsed.back().keys.push_back(PendingKey{std::move(key), {std::string(trim(stripped.substr(sep + 1)))}, lineNo});
    haveKey = true;
  }

  for (PendingSection& s : parsed) {
    // A section without keys still gets its entry here. DEFAULT goes to defaults_ and so never
    // appears in sections_.
    IniSection& target = s.name == DEFAULT_SECTION ? defaults_ : sections_[s.name];
    for (PendingKey& k : s.keys) {
      std::string joined;
      for (size_t i = 0; i < k.lines.size(); ++i) {
        if (i) joined += '\n';
        joined += k.lines[i];
      }
      // Only the end is trimmed: "k =" followed by an indented "x" keeps its newline and reads
      // "\nx".
      joined.resize(rtrim(joined).size());
      target.set(k.key, IniValue{std::move(joined), source, k.line});
    }
  }
}

bool IniStore::readFile(const std::filesystem::path& path) {
  std::error_code ec;
  // On some platforms a directory opens as a stream and fails only when read, so it is ruled out
  // first.
  if (std::filesystem::is_directory(path, ec)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  // An empty file sets failbit on content, not on in, and still counts as read. Parse errors leave
  // readString as exceptions, not as false.
  if (in.bad()) return false;
  readString(content.str(), path.string());
  return true;
}

std::vector<std::string> IniStore::sections() const { return sections_.keys(); }

bool IniStore::hasSection(const std::string& section) const { return sections_.contains(section); }

void IniStore::addSection(const std::string& section) {
  if (section == DEFAULT_SECTION) throw IniError("cannot add the DEFAULT section");
  if (sections_.contains(section)) throw IniError(fmt::format("section [{}] already exists", section));
  sections_.set(section, IniSection{});
}

std::vector<std::string> IniStore::options(const std::string& section) const {
  const IniSection* s = sections_.find(section);
  if (!s && section != DEFAULT_SECTION) throw IniMissingError(fmt::format("no section [{}]", section));
  std::vector<std::string> out = s ? s->keys() : std::vector<std::string>{};
  for (const auto& kv : defaults_)
    if (!s || !s->contains(kv.first)) out.push_back(kv.first);
  return out;
}

bool IniStore::hasOption(const std::string& section, std::string_view key) const {
  std::string k = iniLower(key);
  if (section == DEFAULT_SECTION) return defaults_.contains(k);
  const IniSection* s = sections_.find(section);
  return s && (s->contains(k) || defaults_.contains(k));
}

void IniStore::set(const std::string& section, std::string_view key, std::string value) {
  IniSection& target = section == DEFAULT_SECTION ? defaults_ : sections_[section];
  target.set(iniLower(key), IniValue{std::move(value), {}, 0});
}

bool IniStore::removeOption(const std::string& section, std::string_view key) {
  IniSection* target = section == DEFAULT_SECTION ? &defaults_ : sections_.find(section);
  return target && target->erase(iniLower(key));
}

// Expects a lower-case key and returns a pointer into the store. A missing section gives null even
// when DEFAULT holds the key.
const IniValue* IniStore::lookup(const std::string& section, const std::string& lowerKey) const {
  if (section != DEFAULT_SECTION) {
    const IniSection* s = sections_.find(section);
    if (!s) return nullptr;
    if (const IniValue* v = s->find(lowerKey)) return v;
  }
  return defaults_.find(lowerKey);
}

// Hands the lower-cased key back because resolve needs it for its loop check.
const IniValue& IniStore::require(const std::string& section, std::string_view key, std::string& lowerKey) const {
  lowerKey = iniLower(key);
  if (section != DEFAULT_SECTION && !sections_.contains(section))
    throw IniMissingError(fmt::format("no section [{}]", section));
  const IniValue* v = lookup(section, lowerKey);
  if (!v) throw IniMissingError(fmt::format("no key '{}' in section [{}]", lowerKey, section));
  return *v;
}

std::optional<std::string> IniStore::getRaw(const std::string& section, std::string_view key) const {
  const IniValue* v = lookup(section, iniLower(key));
  if (!v) return std::nullopt;
  return v->text;
}

std::string IniStore::get(const std::string& section, std::string_view key) const {
  std::string lowerKey;
  const IniValue& v = require(section, key, lowerKey);
  return resolve(section, lowerKey, v);
}

std::string IniStore::get(const std::string& section, std::string_view key, const std::string& fallback) const {
  std::string lowerKey = iniLower(key);
  const IniValue* v = lookup(section, lowerKey);
  // The fallback is returned without interpolation and also covers a missing section. A stored
  // value with a bad reference still throws.
  return v ? resolve(section, lowerKey, *v) : fallback;
}

std::vector<std::pair<std::string, std::string>> IniStore::items(const std::string& section) const {
  const IniSection* s = sections_.find(section);
  if (!s && section != DEFAULT_SECTION) throw IniMissingError(fmt::format("no section [{}]", section));
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& kv : defaults_) {
    // Yields the section's override where there is one. It cannot be null: the section exists or
    // is DEFAULT, and the key comes from defaults_.
    const IniValue* v = lookup(section, kv.first);
    out.emplace_back(kv.first, resolve(section, kv.first, *v));
  }
  if (s)
    for (const auto& kv : *s)
      if (!defaults_.contains(kv.first)) out.emplace_back(kv.first, resolve(section, kv.first, kv.second));
  return out;
}

std::string IniStore::resolve(const std::string& section, const std::string& key, const IniValue& value) const {
  if (!interpolate_ || value.text.find('%') == std::string::npos) return value.text;
  std::string out;
  std::vector<std::string> chain{key};
  expand(section, key, value, value.text, out, chain);
  return out;
}

// Appends the expansion of rest to out, recursing into referenced values. The arguments section,
// key and origin stay those of the value first read, so errors point at the key asked for and a
// reference inside a default is looked up in the reading section. With "path = %(root)s/x" in
// DEFAULT and "root = /a" in [s], reading path from [s] gives "/a/x".
void IniStore::expand(const std::string& section, const std::string& key, const IniValue& origin,
                      std::string_view rest, std::string& out, std::vector<std::string>& chain) const {
  // The chain holds the key read plus each reference being expanded, so the eleventh entry throws.
  // Values without '%' are not pushed and may sit one level deeper.
  if (static_cast<int>(chain.size()) > MAX_INTERPOLATION_DEPTH)
    throw IniInterpolationError(fmt::format("{}: references nested more than {} deep",
                                            whereIs(origin, section, key), MAX_INTERPOLATION_DEPTH));
  while (!rest.empty()) {
    size_t p = rest.find('%');
    if (p == std::string_view::npos) {
      out += rest;
      return;
    }
    out += rest.substr(0, p);
    rest.remove_prefix(p);
    char next = rest.size() > 1 ? rest[1] : '\0';
    if (next == '%') {
      out += '%';
      rest.remove_prefix(2);
    } else if (next == '(') {
      size_t close = rest.find(')');
      // A close of 2 is the empty name "%()s". For "%(ab)s" close is 4, the name has two
      // characters and six are consumed.
      if (close == std::string_view::npos || close == 2 || close + 1 >= rest.size() || rest[close + 1] != 's')
        throw IniInterpolationError(
            fmt::format("{}: bad interpolation reference {}", whereIs(origin, section, key), excerpt(rest)));
      std::string name = iniLower(rest.substr(2, close - 2));
      rest.remove_prefix(close + 2);
      if (std::find(chain.begin(), chain.end(), name) != chain.end())
        throw IniInterpolationError(fmt::format("{}: reference loop through '{}'", whereIs(origin, section, key), name));
      const IniValue* ref = lookup(section, name);
      if (!ref)
        throw IniInterpolationError(fmt::format("{}: '%({})s' names no key of section [{}] or of DEFAULT",
                                                whereIs(origin, section, key), name, section));
      if (ref->text.find('%') == std::string::npos) {
        out += ref->text;
      } else {
        chain.push_back(name);
        expand(section, key, origin, ref->text, out, chain);
        // Popped so that one value may use the same key twice; only a reference to a value still
        // being expanded is a loop.
        chain.pop_back();
      }
    } else {
      throw IniInterpolationError(fmt::format("{}: '%' must be followed by '%' or '(', found {}",
                                              whereIs(origin, section, key), excerpt(rest)));
    }
  }
}

long long parseIniInt(std::string_view text) {
  std::string_view t = trim(text);
  std::string_view digits = t;
  // from_chars takes '-' but not '+', so one '+' is removed; the last test below refuses "+-5",
  // which would otherwise give -5.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  long long value = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be used up, so "12px" fails, as does a number too large for long long.
  if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() ||
      (t.front() == '+' && digits.front() == '-'))
    throw IniValueError(fmt::format("not an integer: {}", excerpt(text)));
  return value;
}

double parseIniFloat(std::string_view text) {
  std::string_view t = trim(text);
  std::string_view digits = t;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double value = 0;
  // from_chars ignores the locale, so the decimal separator is a point. Exponents, "inf" and "nan"
  // are accepted.
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() ||
      (t.front() == '+' && digits.front() == '-'))
    throw IniValueError(fmt::format("not a number: {}", excerpt(text)));
  return value;
}

bool parseIniBoolean(std::string_view text) {
  // Compared untrimmed, unlike the numbers; values read from a file were already trimmed by
  // readString.
  std::string v = iniLower(text);
  if (v == "1" || v == "yes" || v == "true" || v == "on") return true;
  if (v == "0" || v == "no" || v == "false" || v == "off") return false;
  throw IniValueError(fmt::format("not a boolean: {}", excerpt(text)));
}

long long IniStore::getint(const std::string& section, std::string_view key) const {
  return parseIniInt(get(section, key));
}
long long IniStore::getint(const std::string& section, std::string_view key, long long fallback) const {
  // The fallback stands in for a missing key only: a stored value that is not an integer throws.
  // The other typed getters follow the same rule.
  return hasOption(section, key) ? getint(section, key) : fallback;
}
double IniStore::getfloat(const std::string& section, std::string_view key) const {
  return parseIniFloat(get(section, key));
}
double IniStore::getfloat(const std::string& section, std::string_view key, double fallback) const {
  return hasOption(section, key) ? getfloat(section, key) : fallback;
}
bool IniStore::getboolean(const std::string& section, std::string_view key) const {
  return parseIniBoolean(get(section, key));
}
bool IniStore::getboolean(const std::string& section, std::string_view key, bool fallback) const {
  return hasOption(section, key) ? getboolean(section, key) : fallback;
}

}  // namespace vantrel
