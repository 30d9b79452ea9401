/*
 * Pins the dialect of the configuration store: how text becomes sections and keys, how values
 * refer to one another and what the errors say. Most tests parse an inline string and query the
 * result, so the line numbers in expected errors count from the first line of that string. Syntax
 * faults surface from readString, while references are resolved when a value is read, so their
 * faults surface from get. The last test goes through real files in a temporary directory.
 */
#include "vantrel/util/ini.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// The source name given here is the one that error texts quote.
IniStore parse(const std::string& text, bool interpolate = true) {
  IniStore store(interpolate);
  store.readString(text, "test.conf");
  return store;
}

TEST(IniDialect, KeysSeparatorsWhitespaceAndComments) {
  // The first '=' or ':' on a line ends the key, and later ones belong to the value, as in the url
  // and first lines. The last two lines end in a carriage return and line feed, which must not
  // leak into the value.
  IniStore store = parse(
      "# a comment\n"
      "; another\n"
      "[Camera]\n"
      "  Port = 8000\n"
      "ipAddress:10.0.0.1\n"
      "spaced   =   value with  inner  spaces   \n"
      "empty =\n"
      "url = http://host/?a=b:c\n"
      "first: sep = wins\n"
      "[camera]\r\n"
      "PORT = 1\r\n");
  // Section names keep their case and differ by it, so these are two sections. Keys are stored in
  // lower case and found under any spelling.
  EXPECT_THAT(store.sections(), ElementsAre("Camera", "camera"));
  EXPECT_THAT(store.options("Camera"), ElementsAre("port", "ipaddress", "spaced", "empty", "url", "first"));
  EXPECT_EQ(store.get("Camera", "PORT"), "8000");
  EXPECT_EQ(store.get("Camera", "IpAddress"), "10.0.0.1");
  EXPECT_EQ(store.get("Camera", "spaced"), "value with  inner  spaces");
  EXPECT_EQ(store.get("Camera", "empty"), "");
  EXPECT_EQ(store.get("Camera", "url"), "http://host/?a=b:c");
  EXPECT_EQ(store.get("Camera", "first"), "sep = wins");
  EXPECT_EQ(store.get("camera", "port"), "1");
  // No comments after a value.
  EXPECT_EQ(parse("[s]\na = 1 # not a comment\n").get("s", "a"), "1 # not a comment");
}

TEST(IniDialect, ContinuationLines) {
  // A line indented deeper than its key continues the value even if it holds a separator, as the
  // line with c does. Indentation is removed and the pieces are joined with line feeds.
  IniStore store = parse(
      "[s]\n"
      "filters:\n"
      "  0, ND 1\n"
      "   \n"
      "  # a comment inside the value is dropped\n"
      "  1, ND 10\n"
      "\n"
      "next = a\n"
      "   b\n"
      "\tc = still the value\n"
      "[t]\n"
      "  indented = key\n"
      "  same = level\n");
  // The empty first line and the inner blank line stay; trailing blank lines go.
  EXPECT_EQ(store.get("s", "filters"), "\n0, ND 1\n\n1, ND 10");
  EXPECT_EQ(store.get("s", "next"), "a\nb\nc = still the value");
  // Lines indented no deeper than the previous key are keys of their own.
  EXPECT_EQ(store.get("t", "indented"), "key");
  EXPECT_EQ(store.get("t", "same"), "level");
}

TEST(IniDialect, DefaultSectionSuppliesEverySection) {
  IniStore store = parse(
      "[DEFAULT]\n"
      "shared = 1\n"
      "over = default\n"
      "[a]\n"
      "over = own\n"
      "own = 2\n"
      "[b]\n");
  EXPECT_THAT(store.sections(), ElementsAre("a", "b"));
  EXPECT_EQ(store.get("a", "shared"), "1");
  EXPECT_EQ(store.get("a", "over"), "own");
  EXPECT_EQ(store.get("b", "over"), "default");
  EXPECT_TRUE(store.hasOption("b", "SHARED"));
  EXPECT_FALSE(store.hasOption("b", "own"));
  // The defaults apply to sections that exist; an unknown section does not gain them.
  EXPECT_FALSE(store.hasOption("missing", "shared"));
  // The section's own keys come first here and the inherited ones after them.
  EXPECT_THAT(store.options("a"), ElementsAre("over", "own", "shared"));
  // The order differs from options: the defaults lead, and an overridden key keeps its place among
  // them while carrying the section's own value.
  EXPECT_THAT(store.items("a"), ElementsAre(Pair("shared", "1"), Pair("over", "own"), Pair("own", "2")));
}

TEST(IniDialect, LaterReadsMergeAndOverride) {
  IniStore store = parse("[s]\na = 1\nb = 2\n");
  // Reopening [s] is allowed in a later read, although the same header twice within one text is an
  // error. Keys that the second text does not mention survive.
  store.readString("[t]\nc = 3\n[s]\nb = 20\n", "second.conf");
  EXPECT_THAT(store.sections(), ElementsAre("s", "t"));
  EXPECT_EQ(store.get("s", "a"), "1");
  EXPECT_EQ(store.get("s", "b"), "20");
}

TEST(IniInterpolation, ResolvesReferencesAndPercents) {
  IniStore store = parse(
      "[DEFAULT]\n"
      "root = /data\n"
      "[s]\n"
      "name = cam\n"
      "path = %(root)s/%(NAME)s\n"
      "nested = %(path)s/x\n"
      "percent = 100%%\n"
      "usesPercent = at %(percent)s\n"
      "template = %%Y%%m\n");
  EXPECT_EQ(store.get("s", "path"), "/data/cam");
  EXPECT_EQ(store.get("s", "nested"), "/data/cam/x");
  EXPECT_EQ(store.get("s", "percent"), "100%");
  // The doubled percent collapses once, and the single '%' left in the result is not taken for the
  // start of another reference.
  EXPECT_EQ(store.get("s", "usespercent"), "at 100%");
  EXPECT_EQ(store.get("s", "template"), "%Y%m");
  // getRaw gives the stored text, with the doubling still in place.
  EXPECT_EQ(*store.getRaw("s", "template"), "%%Y%%m");
  // A default that refers to a key resolves in the section that reads it.
  IniStore late = parse("[DEFAULT]\nfull = %(name)s.log\n[a]\nname = one\n[b]\nname = two\n");
  EXPECT_EQ(late.get("a", "full"), "one.log");
  EXPECT_EQ(late.get("b", "full"), "two.log");
  // Without interpolation, text comes back as stored.
  EXPECT_EQ(parse("[s]\na = 5%%, %(b)s, %x\n", false).get("s", "a"), "5%%, %(b)s, %x");
}

TEST(IniInterpolation, ErrorsNameFileLineSectionAndKey) {
  struct Case {
    std::string value;
    std::string problem;
  };
  const Case cases[] = {
      {"50%", "'%' must be followed by '%' or '('"},
      {"%Y%m", "'%' must be followed by '%' or '(', found '%Y%m'"},
      {"%(missing)s", "'%(missing)s' names no key"},
      {"%(other", "bad interpolation reference"},
      {"%(other)d", "bad interpolation reference"},
      {"%()s", "bad interpolation reference"},
      {"%(self)s", "reference loop through 'self'"},
      {"%(ping)s", "reference loop through 'ping'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    IniStore store = parse("[s]\nother = x\nping = %(pong)s\npong = %(ping)s\nself = " + c.value + "\n");
    try {
      store.get("s", "self");
      // Reached only if get returned; it records the failure and lets the remaining cases run.
      ADD_FAILURE() << "no error";
    } catch (const IniInterpolationError& e) {
      EXPECT_THAT(e.what(), HasSubstr("test.conf, line 5, section [s], key 'self'"));
      EXPECT_THAT(e.what(), HasSubstr(c.problem));
    }
  }
}

TEST(IniInterpolation, DeepChainsAreBounded) {
  // k0 -> k1 -> ... -> k10: eleven levels of reference, one more than allowed.
  std::string text = "[s]\n";
  for (int i = 0; i < 10; ++i) text += "k" + std::to_string(i) + " = %(k" + std::to_string(i + 1) + ")s\n";
  text += "k10 = end%%\n";
  IniStore store = parse(text);
  // k1 passes through ten values, k1 to k10, which is just allowed; k0 adds the eleventh.
  EXPECT_EQ(store.get("s", "k1"), "end%");
  EXPECT_THAT([&] { store.get("s", "k0"); },
              ::testing::ThrowsMessage<IniInterpolationError>(HasSubstr("nested more than 10 deep")));
}

TEST(IniParse, ErrorsNameFileLineAndSection) {
  struct Case {
    std::string text;
    int line;
    std::string section;
    std::string problem;
  };
  // The line is the one where the fault shows, with the first occurrence given in the text for
  // repeats. The section is the one open at that point, so a broken header reports the section
  // before it, while a repeated header reports its own name. Keys are compared in lower case,
  // hence 'A' repeats 'a'.
  const Case cases[] = {
      {"[s]\na = 1\n[t]\n[s]\n", 4, "s", "section [s] repeated (first at line 1)"},
      {"[DEFAULT]\na = 1\n[DEFAULT]\n", 3, "DEFAULT", "section [DEFAULT] repeated"},
      {"[s]\na = 1\n\n# c\nA = 2\n", 5, "s", "key 'a' repeated (first at line 2)"},
      {"[s]\na = 1\nnovalue\n", 3, "s", "key 'novalue' has no value"},
      {"a = 1\n[s]\n", 1, "", "outside any section"},
      {"[s]\n[broken\n", 2, "s", "malformed section header '[broken'"},
      {"[s]\n[]\n", 2, "s", "malformed section header"},
      {"[s]\n = 3\n", 2, "s", "no key name before '='"},
      // A binary file: its bytes are escaped, never printed raw.
      {std::string("\x89PNG\r\n\x1a\n\x00\x01", 10), 1, "", "'\\x89PNG' outside any section"},
      {std::string("[s]\n\x01\x02\xff", 7), 2, "s", "key '\\x01\\x02\\xff' has no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The store starts with content so that the checks after the catch can tell a rejected text
    // from one applied halfway.
    IniStore store = parse("[kept]\nx = 1\n");
    try {
      store.readString(c.text, "/etc/vantrel.conf");
      ADD_FAILURE() << "no error";
    } catch (const IniParseError& e) {
      EXPECT_EQ(e.source(), "/etc/vantrel.conf");
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.section(), c.section);
      std::string where = "/etc/vantrel.conf, line " + std::to_string(c.line) + ", " +
                          (c.section.empty() ? std::string("before any section") : "section [" + c.section + "]");
      EXPECT_THAT(e.what(), HasSubstr(where));
      EXPECT_THAT(e.what(), HasSubstr(c.problem));
    }
    // A faulty text changes nothing.
    EXPECT_THAT(store.sections(), ElementsAre("kept"));
    EXPECT_FALSE(store.hasOption("kept", "a"));
  }
}

TEST(IniTyped, ConversionsFallbacksAndErrors) {
  IniStore store = parse(
      "[s]\n"
      "int = -42\n"
      "plus = +7\n"
      "float = 2.5e3\n"
      "bad = 12abc\n"
      "yes = YES\n"
      "on = On\n"
      "one = 1\n"
      "off = off\n"
      "false = False\n"
      "zero = 0\n");
  EXPECT_EQ(store.getint("s", "int"), -42);
  EXPECT_EQ(store.getint("s", "plus"), 7);
  EXPECT_DOUBLE_EQ(store.getfloat("s", "float"), 2500.0);
  EXPECT_DOUBLE_EQ(store.getfloat("s", "int"), -42.0);
  for (const char* key : {"yes", "on", "one"}) EXPECT_TRUE(store.getboolean("s", key)) << key;
  for (const char* key : {"off", "false", "zero"}) EXPECT_FALSE(store.getboolean("s", key)) << key;

  // The whole text must be a number; the leading 12 of 12abc is not enough.
  EXPECT_THROW(store.getint("s", "bad"), IniValueError);
  // Refused although 2.5e3 is a whole number: getint does not accept the notation of a float.
  EXPECT_THROW(store.getint("s", "float"), IniValueError);
  EXPECT_THROW(store.getfloat("s", "bad"), IniValueError);
  // A number other than 0 or 1 is not a truth value, so -42 is an error and not true.
  EXPECT_THROW(store.getboolean("s", "int"), IniValueError);
  // A fallback stands in for a missing key or section, not for a bad value.
  EXPECT_EQ(store.getint("s", "missing", 5), 5);
  EXPECT_EQ(store.getint("nosection", "int", 6), 6);
  EXPECT_DOUBLE_EQ(store.getfloat("s", "missing", 1.5), 1.5);
  EXPECT_TRUE(store.getboolean("s", "missing", true));
  EXPECT_EQ(store.get("s", "missing", "fb"), "fb");
  EXPECT_THROW(store.getint("s", "bad", 5), IniValueError);
  // Without a fallback a missing key and a missing section raise the same type of error.
  EXPECT_THROW(store.get("s", "missing"), IniMissingError);
  EXPECT_THROW(store.get("nosection", "int"), IniMissingError);
}

TEST(IniFiles, ReadFileSkipsWhatCannotBeRead) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vantrel-ini-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is read below.
  std::ofstream(dir / "good.conf") << "[s]\na = 1\n";
  std::ofstream(dir / "bad.conf") << "[s]\nnovalue\n";
  IniStore store;
  EXPECT_FALSE(store.readFile(dir / "missing.conf"));
  // A directory exists but is not a readable file, so it gives false like a missing path.
  EXPECT_FALSE(store.readFile(dir));
  EXPECT_TRUE(store.readFile(dir / "good.conf"));
  EXPECT_EQ(store.get("s", "a"), "1");
  // Skipping covers only files that cannot be read. One that can be read but is malformed still
  // throws, with its full path in the message.
  EXPECT_THAT([&] { store.readFile(dir / "bad.conf"); },
              ::testing::ThrowsMessage<IniParseError>(HasSubstr((dir / "bad.conf").string() + ", line 2")));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantrel
