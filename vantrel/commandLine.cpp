/*
 * Turns the argument list into a CommandLineOptions, or throws a CommandLineError that carries the
 * complete text to print. One table, OPTIONS, drives name matching, usage and help, so a new entry
 * shows up in all three, while its effect has to be written into parseCommandLine. Parsing takes
 * two passes: classify() labels the arguments, then a second loop walks the labels in order,
 * consumes values and fills the result. Nothing here keeps state between calls.
 */
#include "vantrel/commandLine.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string_view>

namespace vantrel {

namespace {

constexpr const char* PROG = "vantrel";
// Python's argparse formats for the terminal width less two; we fix an 80-column terminal so
// that the text does not depend on where it is printed.
constexpr size_t TEXT_WIDTH = 78;
// Column at which the help texts start, counted from zero.
constexpr size_t HELP_POSITION = 24;

enum class Option { HELP, CONFIG_FILE, NO_USER, NO_SYSTEM, NO_CONFIG, DEPOT_FILE, DEBUG, SCRIPT };

struct OptionSpec {
  Option option;
  const char* name;
  const char* metavar;  // null for flags
  const char* help;
};

// In the order they are listed in the help (and in which ambiguous matches are named).
constexpr OptionSpec OPTIONS[] = {
    {Option::HELP, "--help", nullptr, "show this help message and exit"},
    {Option::CONFIG_FILE, "--config-file", "VANTREL-CONFIG-PATH", "File path for another vantrel config file"},
    {Option::NO_USER, "--no-user-config-files", nullptr, "Do not read user config files"},
    {Option::NO_SYSTEM, "--no-system-config-files", nullptr, "Do not read system config files"},
    {Option::NO_CONFIG, "--no-config-files", nullptr, "Do not read user and system config files"},
    {Option::DEPOT_FILE, "--depot-file", "DEPOT-CONFIG-PATH", "File path for depot device configuration"},
    {Option::DEBUG, "--debug", nullptr, "Enable debug logging level"},
    {Option::SCRIPT, "--script", "SCRIPT", "Run SCRIPT headless, giving it every later argument"},
};

// The option as usage and help show it, for example "--depot-file DEPOT-CONFIG-PATH". Its length
// decides where both texts break their lines.
std::string invocation(const OptionSpec& entry) {
  if (entry.option == Option::HELP) return "-h, --help";
  if (entry.option == Option::SCRIPT) return "--script SCRIPT ...";
  return entry.metavar ? fmt::format("{} {}", entry.name, entry.metavar) : std::string(entry.name);
}

// Leaves by exception with exit code 2, so callers need no return after it.
[[noreturn]] void fail(const std::string& message) {
  throw CommandLineError(message, 2, fmt::format("{}{}: error: {}\n", commandLineUsage(), PROG, message));
}

// What an argument is: an option (with a value given after "="), an unknown option, or a plain
// word.
struct Classified {
  enum Kind { WORD, OPTION, UNKNOWN_OPTION } kind = WORD;
  // Points into the static OPTIONS table, so it stays valid; null unless kind is OPTION.
  const OptionSpec* entry = nullptr;
  // Absent and empty differ: "--config-file=" holds an empty string and counts as a value,
  // "--config-file" holds nothing and takes the next argument.
  std::optional<std::string> explicitValue;
};

// "-5", "-.5", "-0.5": values, not options.
bool isNegativeNumber(std::string_view arg) {
  auto digits = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  };
  if (arg.size() < 2 || arg[0] != '-') return false;
  std::string_view rest = arg.substr(1);
  size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return digits(rest);
  // At least one digit must follow the dot, but none need precede it, because all_of accepts an
  // empty range: "-.5" passes and "-5." does not.
  return dot + 1 < rest.size() && digits(rest.substr(0, dot)) && digits(rest.substr(dot + 1));
}

const OptionSpec* exactOption(std::string_view name) {
  // Relies on help being the first entry of OPTIONS, as the "-h" branch of classify() does too.
  if (name == "-h") return &OPTIONS[0];
  for (const OptionSpec& entry : OPTIONS)
    if (name == entry.name) return &entry;
  return nullptr;
}

// The order of the tests matters: an exact name wins over a prefix, and only what matches no
// option can still pass as a word. Throws when a prefix fits several options.
Classified classify(const std::string& arg) {
  Classified c;
  if (arg.empty() || arg[0] != '-') return c;
  if (const OptionSpec* entry = exactOption(arg)) return {Classified::OPTION, entry, std::nullopt};
  // A lone "-" is a plain word and can therefore be an option's value.
  if (arg.size() == 1) return c;
  // The first "=" splits, so "--config-file=a=b" has the value "a=b".
  size_t eq = arg.find('=');
  if (eq != std::string::npos)
    if (const OptionSpec* entry = exactOption(std::string_view(arg).substr(0, eq)))
      return {Classified::OPTION, entry, arg.substr(eq + 1)};

  if (arg.compare(0, 2, "--") == 0) {
    // Only the part before "=" is compared: "--dep=x" selects --depot-file with the value "x",
    // while "--de" fits both --depot-file and --debug and fails.
    std::string prefix = eq == std::string::npos ? arg : arg.substr(0, eq);
    std::vector<const OptionSpec*> matches;
    for (const OptionSpec& entry : OPTIONS)
      if (std::string_view(entry.name).starts_with(prefix)) matches.push_back(&entry);
    if (matches.size() > 1) {
      std::string names;
      for (const OptionSpec* m : matches) names += (names.empty() ? "" : ", ") + std::string(m->name);
      fail(fmt::format("ambiguous option: {} could match {}", arg, names));
    }
    if (matches.size() == 1) {
      std::optional<std::string> value;
      if (eq != std::string::npos) value = arg.substr(eq + 1);
      return {Classified::OPTION, matches[0], value};
    }
  } else if (arg.compare(0, 2, "-h") == 0) {
    // A short option with its value attached; help takes none, which parsing reports.
    return {Classified::OPTION, &OPTIONS[0], arg.substr(2)};
  }
  // Words in spite of their dash: a negative number, and below it text with a space such as "-my
  // file". Either can follow an option as its value.
  if (isNegativeNumber(arg)) return c;
  if (arg.find(' ') != std::string::npos) return c;
  c.kind = Classified::UNKNOWN_OPTION;
  return c;
}

std::string optionLabel(const OptionSpec& entry) {
  return entry.option == Option::HELP ? std::string("-h/--help") : std::string(entry.name);
}

}  // namespace

// Tries a single line first and wraps between parts only, so an option is never separated from its
// metavar.
std::string commandLineUsage() {
  std::vector<std::string> parts{PROG, "[-h]"};
  for (const OptionSpec& entry : OPTIONS)
    if (entry.option != Option::HELP) parts.push_back("[" + invocation(entry) + "]");

  const std::string prefix = "usage: ";
  std::string oneLine = prefix;
  for (size_t i = 0; i < parts.size(); ++i) oneLine += (i ? " " : "") + parts[i];
  if (oneLine.size() <= TEXT_WIDTH) return oneLine + "\n";

  // Wrapped: continuation lines are indented to just after the program name.
  const std::string indent(prefix.size() + parts[0].size() + 1, ' ');
  std::vector<std::string> lines;
  std::string line;
  // One less than the prefix, because the loop adds a space for each part and the first part has
  // none of its own: 6 + 1 + 7 gives 14, the length of "usage: vantrel".
  size_t lineLength = prefix.size() - 1;
  for (const std::string& part : parts) {
    // With "[-h]" and the --config-file part the line is 55 long; "[--no-user-config-files]" would
    // make it 55 + 1 + 24 = 80, over 78, so it starts the next line. The check for an empty line
    // keeps an overlong part from producing a blank one.
    if (lineLength + 1 + part.size() > TEXT_WIDTH && !line.empty()) {
      lines.push_back(line);
      line.clear();
      lineLength = indent.size() - 1;
    }
    line += (line.empty() ? "" : " ") + part;
    lineLength += part.size() + 1;
  }
  if (!line.empty()) lines.push_back(line);
  std::string out = prefix + lines[0] + "\n";
  for (size_t i = 1; i < lines.size(); ++i) out += indent + lines[i] + "\n";
  return out;
}

std::string commandLineHelp() {
  std::string out = commandLineUsage() + "\noptions:\n";
  // 24 less the indent of two and the gap of two leaves 20 columns. "--script SCRIPT ..." with 19
  // fits beside its help text; "--no-user-config-files" with 22 does not, and its help goes on the
  // next line.
  const size_t actionWidth = HELP_POSITION - 2 - 2;
  for (const OptionSpec& entry : OPTIONS) {
    std::string inv = invocation(entry);
    if (inv.size() <= actionWidth)
      out += fmt::format("  {:<{}}  {}\n", inv, actionWidth, entry.help);
    else
      out += fmt::format("  {}\n{:{}}{}\n", inv, "", HELP_POSITION, entry.help);
  }
  return out;
}

CommandLineOptions parseCommandLine(const std::vector<std::string>& args) {
  // Every argument is classified before any is acted on, so an ambiguous prefix anywhere is
  // reported even after a help option.
  std::vector<Classified> kinds;
  // End of the range the second pass handles. After the first pass kinds holds exactly this many
  // entries, so both can be indexed alike.
  size_t optionsEnd = args.size();
  // Everything after the script's file belongs to the script, options included.
  std::optional<size_t> scriptAt;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      optionsEnd = i;
      break;
    }
    kinds.push_back(classify(args[i]));
    if (kinds.back().kind == Classified::OPTION && kinds.back().entry->option == Option::SCRIPT) {
      scriptAt = i;
      // For "--debug --script run.py -h" the option is at 1, the file at 2 and optionsEnd becomes
      // 3, which leaves "-h" to the script. With "--script=run.py" the file sits in the option's
      // own argument.
      size_t file = kinds.back().explicitValue ? i : i + 1;
      if (file < args.size() && file > i) kinds.push_back({});  // the file itself, a plain word
      // The minimum matters when --script comes last without a file: file + 1 would then lie one
      // past the end.
      optionsEnd = std::min(args.size(), file + 1);
      break;
    }
  }

  CommandLineOptions options;
  // Collected rather than reported at once, so that one message lists them all; help or a faulty
  // option met in the loop is reported instead.
  std::vector<std::string> unrecognized;
  for (size_t i = 0; i < optionsEnd; ++i) {
    const Classified& c = kinds[i];
    if (c.kind != Classified::OPTION) {
      unrecognized.push_back(args[i]);
      continue;
    }
    const OptionSpec& entry = *c.entry;
    if (!entry.metavar) {
      // Rejects "--debug=1", and also "--debug=" since an empty value is still a value. "-hx" ends
      // here too, with 'x' as the argument.
      if (c.explicitValue)
        fail(fmt::format("argument {}: ignored explicit argument '{}'", optionLabel(entry), *c.explicitValue));
      switch (entry.option) {
        case Option::HELP: {
          std::string help = commandLineHelp();
          // Help travels as an exception with exit code 0 and an empty message; the options after
          // it are not acted on.
          throw CommandLineError("", 0, help);
        }
        case Option::NO_USER: options.noUserConfigFiles = true; break;
        case Option::NO_SYSTEM: options.noSystemConfigFiles = true; break;
        case Option::NO_CONFIG: options.noConfigFiles = true; break;
        case Option::DEBUG: options.debug = true; break;
        default: break;
      }
      continue;
    }
    if (entry.option == Option::SCRIPT) {
      if (c.explicitValue) {
        options.scriptFile = *c.explicitValue;
      } else if (i + 1 < optionsEnd) {
        options.scriptFile = args[++i];
      } else {
        fail(fmt::format("argument {}: expected at least one argument", optionLabel(entry)));
      }
      if (options.scriptFile.empty()) fail(fmt::format("argument {}: the script's file name is empty", optionLabel(entry)));
      // Taken over unexamined, so even a "--" after the file reaches the script.
      options.scriptArgs.assign(args.begin() + static_cast<std::ptrdiff_t>(optionsEnd), args.end());
      break;
    }
    std::string value;
    if (c.explicitValue) {
      value = *c.explicitValue;
    } else if (i + 1 < optionsEnd && kinds[i + 1].kind == Classified::WORD) {
      value = args[++i];
    } else {
      fail(fmt::format("argument {}: expected one argument", optionLabel(entry)));
    }
    (entry.option == Option::CONFIG_FILE ? options.configFiles : options.depotFiles).push_back(std::move(value));
  }
  // With no positional arguments to take them, "--" and all after it are left over.
  if (!scriptAt)
    for (size_t i = optionsEnd; i < args.size(); ++i) unrecognized.push_back(args[i]);
  // Checked with --script as well: a stray word before it still ends the program.
  if (!unrecognized.empty()) {
    std::string list;
    for (const std::string& a : unrecognized) list += (list.empty() ? "" : " ") + a;
    fail("unrecognized arguments: " + list);
  }
  return options;
}

}  // namespace vantrel
