/*
 * Checks how the program finds its configuration files, merges them, reads values from them and
 * parses its command line. The ConfigTest cases run on a temporary directory tree: the fixture
 * points HOME and the XDG variables into it, a case writes the files it needs, and a VantrelConfig
 * or DepotConfig built afterwards is queried. Since locations come from environment variables,
 * those must be set before the object under test is built. The environment is state shared by the
 * whole process, so the changes go through ScopedEnv, which undoes them when the fixture is
 * destroyed. The CommandLine cases need no files and mostly call parseCommandLine directly,
 * comparing fields or exact error text.
 */
#include "vantrel/config.h"
#include "vantrel/deviceClasses.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace vantrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

// Sets (or unsets, with nullopt) environment variables and restores them afterwards.
class ScopedEnv {
 public:
  void set(const std::string& name, std::optional<std::string> value) {
    // Only the first change to a name records its old value. A test may set HOME again after SetUp
    // did, and the destructor must still bring back the value from before the fixture, not the one
    // SetUp chose.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      // The old value is copied into a string at once, because the pointer from getenv may no
      // longer be valid after the setenv below. A variable that was not set is remembered as
      // nullopt, which differs from one set to an empty string.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  ~ScopedEnv() {
    // Variables that did not exist before are removed again instead of being left empty, so later
    // tests in the same process see the environment they would have had.
    for (auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// A temporary tree standing in for the system directories, the home and the command-line files.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string;
    // after the call it holds the name of the directory made.
    std::string pattern = (fs::temp_directory_path() / "vantrel-config-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    env.set("HOME", path("home"));
    // sys2 comes first and is therefore the more important of the two system directories. The
    // precedence tests below rely on this order.
    env.set("XDG_CONFIG_DIRS", path("sys2") + ":" + path("sys1"));
    // Unset, so that values from the account running the tests cannot redirect the user and cache
    // directories away from the temporary home.
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("XDG_CACHE_HOME", std::nullopt);
  }
  // Runs before the fixture's members are destroyed, so the variables still name the tree while it
  // is being removed; env restores them just after.
  void TearDown() override { fs::remove_all(root); }

  std::string path(const std::string& relative) const { return (root / relative).string(); }
  // Creates missing parent directories and returns the full path, ready to be used as an argument
  // or an expected value. An existing file is replaced. The stream is a temporary that closes at
  // the end of its statement, so the text is on file before the path is returned.
  std::string write(const std::string& relative, const std::string& text) const {
    fs::path p = root / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p.string();
  }
  // vantrel.conf and depot.conf in both system directories and the user directory, each
  // recognisable by the section it defines.
  void writeDefaultFiles() {
    for (const char* dir : {"sys2/vantrel", "sys1/vantrel", "home/.config/vantrel"}) {
      // The tag is the first component of the directory: "home/.config/vantrel" gives "home",
      // hence the key from-home in vantrel.conf and the section [device-home] in depot.conf.
      std::string name = std::string(dir).substr(0, std::string(dir).find('/'));
      write(std::string(dir) + "/vantrel.conf", "[global]\nfrom-" + name + " = yes\n");
      write(std::string(dir) + "/depot.conf", "[device-" + name + "]\ntype = x\n");
    }
  }

  fs::path root;
  ScopedEnv env;
};

TEST_F(ConfigTest, LinuxLocationsFollowXdgAndHome) {
  // The leading, doubled and trailing colons produce empty entries, which must be dropped rather
  // than read as the current directory or the root. Three directories remain, in the order given.
  env.set("XDG_CONFIG_DIRS", ":/a:/c/d::/b:");
  EXPECT_THAT(currentConfigLocations().systemFiles("vantrel.conf"),
              ElementsAre("/a/vantrel/vantrel.conf", "/c/d/vantrel/vantrel.conf", "/b/vantrel/vantrel.conf"));
  // An empty variable counts as unset and gives the /etc/xdg fallback, the same result as for the
  // unset variable further down.
  env.set("XDG_CONFIG_DIRS", "");
  EXPECT_THAT(currentConfigLocations().systemFiles("vantrel.conf"), ElementsAre("/etc/xdg/vantrel/vantrel.conf"));

  env.set("XDG_CONFIG_DIRS", std::nullopt);
  env.set("HOME", "/srv/people");
  ConfigLocations where = currentConfigLocations();
  EXPECT_EQ(where.userFile("vantrel.conf"), "/srv/people/.config/vantrel/vantrel.conf");
  EXPECT_EQ(where.userFile("depot.conf"), "/srv/people/.config/vantrel/depot.conf");
  EXPECT_THAT(where.systemFiles("vantrel.conf"), ElementsAre("/etc/xdg/vantrel/vantrel.conf"));
  EXPECT_THAT(where.systemFiles("depot.conf"), ElementsAre("/etc/xdg/vantrel/depot.conf"));
  EXPECT_EQ(where.logDir, "/srv/people/.cache/vantrel");
  EXPECT_EQ(where.dataDir, "/srv/people/KEL_DATA");

  // The XDG variables replace only the .config and .cache parts under HOME; the program's own
  // subdirectory is still appended.
  env.set("XDG_CONFIG_HOME", "/xdg/config");
  env.set("XDG_CACHE_HOME", "/xdg/cache");
  where = currentConfigLocations();
  EXPECT_EQ(where.userDir, "/xdg/config/vantrel");
  EXPECT_EQ(where.logDir, "/xdg/cache/vantrel");
  env.set("XDG_CONFIG_HOME", "");
  EXPECT_EQ(currentConfigLocations().userDir, "/srv/people/.config/vantrel");
}

TEST_F(ConfigTest, DefaultsWithoutAnyFile) {
  // A fixed home that need not exist: no configuration file is read here, and the expected
  // directories can be written out literally.
  env.set("HOME", "/srv/people");
  VantrelConfig config({"vantrel", "--no-config-files"});
  EXPECT_EQ(config.get("global", "config-dir"), "/srv/people/.config/vantrel");
  EXPECT_EQ(config.getpath("global", "data-dir"), "/srv/people/KEL_DATA");
  EXPECT_EQ(config.get("log", "level"), "error");
  EXPECT_EQ(config.getpath("log", "dir"), "/srv/people/.cache/vantrel");
  // The raw value keeps the doubled percent signs in which the default is stored; get interpolates
  // and turns each %% into a single %, leaving a pattern for formatting dates.
  EXPECT_EQ(*config.getRaw("log", "filename-template"), "%%Y%%m%%d_%%a-%%H%%M.log");
  EXPECT_EQ(config.get("log", "filename-template"), "%Y%m%d_%a-%H%M.log");
  // The three differently capitalised spellings also check that option names are matched without
  // regard to case.
  EXPECT_EQ(config.getint("stage", "dishAltitude"), 7570);
  EXPECT_EQ(config.getint("stage", "SLIDEALTITUDE"), 7370);
  EXPECT_EQ(config.getint("stage", "slidetouchdownaltitude"), 7900);
  EXPECT_FALSE(config.hasOption("stage", "loadPosition"));
  EXPECT_FALSE(config.hasOption("stage", "unloadPosition"));
  EXPECT_THAT(config.programFiles(), IsEmpty());
  EXPECT_THAT(config.depot_config.files, IsEmpty());
  EXPECT_THAT(config.depot_config.sections(), IsEmpty());
}

TEST_F(ConfigTest, PercentInComputedDirectoriesReadsBack) {
  // A lone % is an interpolation error when a value is read, so directories computed from HOME
  // must be escaped when they are stored as defaults. Without that, reading config-dir would fail
  // on "%p".
  env.set("HOME", "/srv/100%people");
  write("50%.conf", "[d]\ntype = x\n");
  VantrelConfig config({"vantrel", "--no-config-files", "--depot-file", path("50%.conf")});
  EXPECT_EQ(config.get("global", "config-dir"), "/srv/100%people/.config/vantrel");
  EXPECT_EQ(config.getpath("log", "dir"), "/srv/100%people/.cache/vantrel");
  // Paths given with --depot-file end up in the depot-files key, and need the same escaping to
  // come back unchanged.
  EXPECT_THAT(config.getpaths("global", "depot-files"), ElementsAre(path("50%.conf")));
}

TEST_F(ConfigTest, LaterFilesTakePrecedence) {
  // Each key is defined in a different subset of the files, so each expectation isolates one step
  // of the order: sysonly compares the two system files, usersys a system file with the user's,
  // cmdonly survives because cmd2 does not mention it, and all is decided by the last file.
  std::string sys2 = write("sys2/vantrel/vantrel.conf", "[global]\nall = sys2\nsysonly = sys2\n");
  std::string sys1 = write("sys1/vantrel/vantrel.conf", "[global]\nall = sys1\nsysonly = sys1\nusersys = sys1\n");
  std::string user = write("home/.config/vantrel/vantrel.conf", "[global]\nall = user\nusersys = user\n");
  std::string cmd1 = write("cmd1.conf", "[global]\nall = cmd1\ncmdonly = cmd1\n");
  std::string cmd2 = write("cmd2.conf", "[global]\nall = cmd2\n");
  VantrelConfig config({"vantrel", "--config-file", cmd1, "--config-file=" + cmd2});
  EXPECT_EQ(config.get("global", "all"), "cmd2");
  EXPECT_EQ(config.get("global", "sysonly"), "sys2");
  EXPECT_EQ(config.get("global", "usersys"), "user");
  EXPECT_EQ(config.get("global", "cmdonly"), "cmd1");
  // Files are read from least to most important, each overriding the ones before. The system
  // directories are thus read in the reverse of their order in XDG_CONFIG_DIRS: sys1 before sys2.
  EXPECT_THAT(config.programFiles(), ElementsAre(sys1, sys2, user, cmd1, cmd2));
}

TEST_F(ConfigTest, DisablingFileGroups) {
  writeDefaultFiles();
  std::string cmd = write("cmd.conf", "[global]\nfrom-cmd = yes\n");
  std::string d1 = write("d1.conf", "[d1]\ntype = x\n");
  std::string d2 = write("d2.conf", "[d2]\ntype = x\n");
  const std::string sysDepot2 = path("sys2/vantrel/depot.conf"), sysDepot1 = path("sys1/vantrel/depot.conf");
  const std::string userDepot = path("home/.config/vantrel/depot.conf");

  VantrelConfig all({"vantrel"});
  EXPECT_THAT(all.programFiles(), ElementsAre(path("sys1/vantrel/vantrel.conf"), path("sys2/vantrel/vantrel.conf"),
                                              path("home/.config/vantrel/vantrel.conf")));
  // Device files: the system ones most important first, then the user's.
  EXPECT_THAT(all.depot_config.files, ElementsAre(sysDepot2, sysDepot1, userDepot));
  EXPECT_THAT(all.depot_config.sections(), ElementsAre("device-sys2", "device-sys1", "device-home"));

  // --no-config-files still reads the files named on the command line, in the order given.
  VantrelConfig none({"vantrel", "--depot-file", d2, "--no-config-files", "--config-file", cmd, "--depot-file", d1});
  EXPECT_THAT(none.programFiles(), ElementsAre(cmd));
  EXPECT_THAT(none.depot_config.files, ElementsAre(d2, d1));
  EXPECT_THAT(none.depot_config.sections(), ElementsAre("d2", "d1"));
  EXPECT_FALSE(none.hasOption("global", "from-sys1"));

  VantrelConfig noUser({"vantrel", "--no-user-config-files"});
  EXPECT_TRUE(noUser.hasOption("global", "from-sys1"));
  EXPECT_FALSE(noUser.hasOption("global", "from-home"));
  EXPECT_THAT(noUser.depot_config.files, ElementsAre(sysDepot2, sysDepot1));

  VantrelConfig noSystem({"vantrel", "--no-system-config-file"});  // a prefix of the option
  EXPECT_FALSE(noSystem.hasOption("global", "from-sys2"));
  EXPECT_TRUE(noSystem.hasOption("global", "from-home"));
  EXPECT_THAT(noSystem.depot_config.files, ElementsAre(userDepot));
}

TEST_F(ConfigTest, DepotFilesKeyAndDepotFileOption) {
  writeDefaultFiles();
  std::string other = write("other.conf", "[other]\ntype = x\n");
  std::string d1 = write("d1.conf", "[d1]\ntype = x\n");
  std::string cmd = write("cmd.conf", "[global]\ndepot-files = " + other + "\n");

  // --depot-file replaces a depot-files key, even one from a --config-file file.
  VantrelConfig given({"vantrel", "--config-file", cmd, "--depot-file", d1});
  EXPECT_THAT(given.depot_config.files, ElementsAre(d1));
  // The key itself is overwritten by the option, so code that reads depot-files later sees the
  // files actually used.
  EXPECT_EQ(given.get("global", "depot-files"), d1);

  VantrelConfig fromCmd({"vantrel", "--config-file", cmd});
  EXPECT_THAT(fromCmd.depot_config.files, ElementsAre(other));

  // A depot-files key in the user file replaces the default device files; its paths expand.
  env.set("VANTREL_TEST_DEPOTS", path(""));
  // Replaces the user file made by writeDefaultFiles. path("") ends in a slash, so the first entry
  // expands to the d1.conf written above; the blank line between the entries is skipped, and ~ is
  // the temporary home.
  write("home/.config/vantrel/vantrel.conf",
        "[global]\ndepot-files =\n  ${VANTREL_TEST_DEPOTS}d1.conf\n\n  ~/mine.conf\n");
  std::string mine = write("home/mine.conf", "[mine]\ntype = x\n");
  VantrelConfig user({"vantrel"});
  EXPECT_THAT(user.depot_config.files, ElementsAre(d1, mine));
  EXPECT_THAT(user.depot_config.sections(), ElementsAre("d1", "mine"));
}

// Files the user names on the command line must be there; default locations and files listed
// in depot-files stay optional.
TEST_F(ConfigTest, FilesNamedOnTheCommandLineMustBeReadable) {
  std::string good = write("good.conf", "[global]\nx = 1\n");
  fs::create_directories(path("adir"));
  std::string unreadable = write("unreadable.conf", "[global]\nx = 1\n");
  fs::permissions(unreadable, fs::perms::none);
  // Root can open a file whatever its permissions, and the "cannot be read" case cannot arise
  // then. Trying the file tells whether to include that case, without asking for the user's
  // identity.
  const bool rootReadsAnything = static_cast<bool>(std::ifstream(unreadable));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The last of these cases puts a readable file before the directory, so the check has to cover
  // each occurrence of a repeated option and not just the first.
  std::vector<Case> cases = {
      {{"--config-file", path("missing.conf")}, "'" + path("missing.conf") + "' given with --config-file does not exist"},
      {{"--config-file", path("adir")}, "'" + path("adir") + "' given with --config-file is a directory"},
      {{"--depot-file", path("missing.conf")}, "'" + path("missing.conf") + "' given with --depot-file does not exist"},
      {{"--depot-file", good, "--depot-file", path("adir")}, "'" + path("adir") + "' given with --depot-file is a directory"},
  };
  if (!rootReadsAnything)
    cases.push_back({{"--config-file", unreadable}, "'" + unreadable + "' given with --config-file cannot be read"});
  for (const Case& c : cases) {
    // The default locations are switched off, so that an error can only come from the files named
    // in the case.
    std::vector<std::string> args{"vantrel", "--no-config-files"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.message);
    EXPECT_THAT([&] { VantrelConfig config(args); }, ::testing::ThrowsMessage<ConfigFileError>(HasSubstr(c.message)));
  }
  VantrelConfig fine({"vantrel", "--no-config-files", "--config-file", good, "--depot-file", good});
  EXPECT_THAT(fine.programFiles(), ElementsAre(good));
}

TEST_F(ConfigTest, DebugSetsLogLevel) {
  std::string cmd = write("cmd.conf", "[log]\nlevel = info\n");
  EXPECT_EQ(VantrelConfig({"vantrel", "--no-config-files"}).get("log", "level"), "error");
  EXPECT_EQ(VantrelConfig({"vantrel", "--no-config-files", "--config-file", cmd}).get("log", "level"), "info");
  // The option wins over the level set in a file. "--deb" is the shortest unambiguous prefix, as
  // "--de" also fits --depot-file.
  EXPECT_EQ(VantrelConfig({"vantrel", "--no-config-files", "--config-file", cmd, "--deb"}).get("log", "level"),
            "debug");
}

TEST_F(ConfigTest, InterpolationTiming) {
  // The program file interpolates when a value is read: a bad value fails then, not before.
  std::string cmd = write("cmd.conf", "[log]\n\nlevel = 5%\ndir = %(base)s/logs\nbase = /var\n");
  // Construction must succeed although level holds a lone %, since nothing has read that value
  // yet.
  VantrelConfig config({"vantrel", "--no-config-files", "--config-file", cmd});
  EXPECT_EQ(config.get("log", "dir"), "/var/logs");
  // Changing base after dir was read shows that dir is kept with its placeholder and worked out
  // anew at each get.
  config.set("log", "base", "/srv");
  EXPECT_EQ(config.get("log", "dir"), "/srv/logs");
  EXPECT_THAT([&] { config.get("log", "level"); },
              ::testing::ThrowsMessage<IniInterpolationError>(HasSubstr(cmd + ", line 3, section [log], key 'level'")));

  // A device file interpolates once, when read; its stored values are final.
  std::string depot = write("depot.conf",
                            "[DEFAULT]\nhost = 10.0.0.2\n"
                            "[filterwheel]\nfilters:\n  0, ND 1%%\n  1, ND 10%%\n"
                            "uri = PYRO:wheel@%(host)s:8000\n");
  DepotConfig devices(depot);
  // The value starts with a newline because nothing follows the colon on the key's own line.
  // Indentation of the continuation lines is removed, and %% has already become %.
  EXPECT_EQ(devices.get("filterwheel", "filters"), "\n0, ND 1%\n1, ND 10%");
  EXPECT_EQ(devices.get("filterwheel", "uri"), "PYRO:wheel@10.0.0.2:8000");

  std::string bad = write("bad.conf", "[camera]\nport = 8000\nname = 100%\n");
  // Nothing is read from the configuration here: building it is enough to fail, because device
  // files are interpolated while they are loaded.
  EXPECT_THAT([&] { VantrelConfig({"vantrel", "--no-config-files", "--depot-file", bad}); },
              ::testing::ThrowsMessage<IniInterpolationError>(HasSubstr(bad + ", line 3, section [camera], key 'name'")));
}

TEST_F(ConfigTest, DepotFilesMergeAndRejectDuplicateSections) {
  std::string a = write("a.conf", "[DEFAULT]\nshared = 1\n[cam]\ntype = x\nport = 1\n");
  std::string b = write("b.conf", "[stage]\ntype = y\n");
  std::string again = write("again.conf", "[other]\ntype = z\n[cam]\ntype = q\n");

  // The missing file in the middle is skipped without an error and does not appear in files.
  DepotConfig merged(std::vector<std::string>{a, path("missing.conf"), b});
  EXPECT_THAT(merged.files, ElementsAre(a, b));
  EXPECT_THAT(merged.sections(), ElementsAre("cam", "stage"));
  // The [DEFAULT] section of a.conf adds shared to cam, ahead of its own options, but not to
  // stage, which comes from b.conf: defaults reach only the sections of their own file, and
  // DEFAULT is not listed as a section.
  EXPECT_THAT(merged.options("cam"), ElementsAre("shared", "type", "port"));
  EXPECT_THAT(merged.options("stage"), ElementsAre("type"));

  try {
    merged.read({again});
    ADD_FAILURE() << "no error";
  } catch (const DuplicateSectionError& e) {
    // The message must name both the file being read and the one that defined the section first,
    // so that the user can find the two places.
    EXPECT_EQ(e.section, "cam");
    EXPECT_THAT(e.what(), HasSubstr("[cam]"));
    EXPECT_THAT(e.what(), HasSubstr(again));
    EXPECT_THAT(e.what(), HasSubstr(a));
  }
  // Within one file the reader itself reports the repeat, with its line.
  std::string twice = write("twice.conf", "[cam]\ntype = x\n[cam]\ntype = y\n");
  EXPECT_THAT([&] { DepotConfig{twice}; },
              ::testing::ThrowsMessage<IniParseError>(HasSubstr(twice + ", line 3, section [cam]")));
}

TEST_F(ConfigTest, PathExpansion) {
  env.set("HOME", "/home/tester");
  env.set("FOO", "/foo");
  env.set("TILDE", "~");
  env.set("INDIRECT", "$FOO");
  env.set("VANTREL_UNSET_VAR", std::nullopt);
  // Expansion makes a single pass, with ~ handled before variables: $TILDE/bar stays "~/bar" and
  // $INDIRECT/x stops at "$FOO/x". Surrounding blanks are trimmed, a ~ counts only at the start,
  // and whatever cannot be resolved (unset variables, malformed references, unknown users) is left
  // as written.
  const std::pair<const char*, const char*> cases[] = {
      {"$FOO/bar", "/foo/bar"},
      {"  ${FOO}x  ", "/foox"},
      {"$TILDE/bar", "~/bar"},
      {"$INDIRECT/x", "$FOO/x"},
      {"$FOO$FOO", "/foo/foo"},
      {"$VANTREL_UNSET_VAR/x", "$VANTREL_UNSET_VAR/x"},
      {"${VANTREL_UNSET_VAR}", "${VANTREL_UNSET_VAR}"},
      {"${}/$/${FOO", "${}/$/${FOO"},
      {"~", "/home/tester"},
      {"~/data", "/home/tester/data"},
      {"~root/x", "/root/x"},
      {"~vantrel_no_such_user/x", "~vantrel_no_such_user/x"},
      {"a/~/b", "a/~/b"},
  };
  ConfigStore store(false);
  for (const auto& [value, expected] : cases) {
    store.set("s", "p", value);
    EXPECT_EQ(store.getpath("s", "p"), expected) << value;
  }
  // A list has one path per line: blank lines are dropped, and each remaining line is trimmed and
  // expanded on its own.
  store.set("s", "list", "path/to/file1\n\n  /path/to/file3\n$FOO/f");
  EXPECT_THAT(store.getpaths("s", "list"), ElementsAre("path/to/file1", "/path/to/file3", "/foo/f"));
}

TEST_F(ConfigTest, GettypeResolvesRegisteredClasses) {
  registerDeviceClass(DeviceClass{"tests.config.FakeLight"});
  ConfigStore store(false);
  store.set("light", "type", "tests.config.FakeLight");
  store.set("other", "type", "vantrel.devices.nothing.Here");
  EXPECT_EQ(store.gettype("light", "TYPE").name, "tests.config.FakeLight");
  // Comparing addresses checks that gettype hands out the registered entry itself and not a copy
  // of it.
  EXPECT_EQ(&store.gettype("light", "type"), findDeviceClass("tests.config.FakeLight"));
  EXPECT_THAT([&] { store.gettype("other", "type"); },
              ::testing::ThrowsMessage<IniError>(HasSubstr("unknown device class 'vantrel.devices.nothing.Here'")));
  // The modulator's driver, once only planned, is built in.
  store.set("slm", "type", "vantrel.devices.boulderSLM.BoulderSLM");
  EXPECT_EQ(store.gettype("slm", "type").name, "vantrel.devices.boulderSLM.BoulderSLM");
  EXPECT_FALSE(isPlannedDeviceClass("vantrel.devices.boulderSLM.BoulderSLM"));
}

// --- command line ---

TEST(CommandLine, AcceptsOptionsPrefixesAndValueForms) {
  // "--c" can only be --config-file, since the other options with config in their names start with
  // "--no". "-5" and "-.5" look like negative numbers and are accepted as values, unlike "--debug"
  // in the error cases below. "--depot-file=" gives an explicit empty value, which is kept, and
  // repeated options add up in order.
  CommandLineOptions o = parseCommandLine({"--config-file", "a.conf", "--config=b.conf", "--c", "-5", "--config-file", "-.5", "--no-user",
                                           "--no-s", "--no-c", "--depot-file=", "--dep", "d.conf", "--debug"});
  EXPECT_THAT(o.configFiles, ElementsAre("a.conf", "b.conf", "-5", "-.5"));
  EXPECT_TRUE(o.noUserConfigFiles);
  EXPECT_TRUE(o.noSystemConfigFiles);
  EXPECT_TRUE(o.noConfigFiles);
  EXPECT_THAT(o.depotFiles, ElementsAre("", "d.conf"));
  EXPECT_TRUE(o.debug);

  CommandLineOptions none = parseCommandLine({});
  EXPECT_THAT(none.configFiles, IsEmpty());
  EXPECT_THAT(none.depotFiles, IsEmpty());
  EXPECT_FALSE(none.debug || none.noConfigFiles || none.noUserConfigFiles || none.noSystemConfigFiles);
}

TEST(CommandLine, EverythingAfterTheScriptIsTheScripts) {
  // Once the script is named, nothing more is interpreted: "--help" and even "--" are passed on
  // verbatim, and the second "--debug" belongs to the script.
  CommandLineOptions o = parseCommandLine({"--debug", "--script", "run.py", "--debug", "--help", "-x", "--", "5"});
  EXPECT_TRUE(o.debug);
  EXPECT_EQ(o.scriptFile, "run.py");
  EXPECT_THAT(o.scriptArgs, ElementsAre("--debug", "--help", "-x", "--", "5"));
  // With the "=" form a script name may begin with a dash, which would otherwise look like an
  // option.
  CommandLineOptions joined = parseCommandLine({"--scr=-odd.py"});
  EXPECT_EQ(joined.scriptFile, "-odd.py");
  EXPECT_THAT(joined.scriptArgs, IsEmpty());
  EXPECT_TRUE(parseCommandLine({}).scriptFile.empty());
  // Options before the script are still the program's and checked as such.
  EXPECT_THROW(parseCommandLine({"--bogus", "--script", "run.py"}), CommandLineError);
}

TEST(CommandLine, ErrorsEndWithUsageAndExitStatus2) {
  // Unrecognized arguments are collected into one message in their original order. In the second
  // case the first --debug is a valid option and is left out, while the one after "--" is a plain
  // argument and is listed. Ambiguity messages quote the argument as typed, value included, and
  // name each candidate.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "unrecognized arguments: --bogus"},
      {{"stray", "--debug", "-x", "--", "--debug"}, "unrecognized arguments: stray -x -- --debug"},
      {{"--debug", "--"}, "unrecognized arguments: --"},
      {{"--config-file"}, "argument --config-file: expected one argument"},
      {{"--depot-file", "--debug"}, "argument --depot-file: expected one argument"},
      {{"--config-file", "--"}, "argument --config-file: expected one argument"},
      {{"--no"}, "ambiguous option: --no could match --no-user-config-files, --no-system-config-files, "
                 "--no-config-files"},
      {{"--de=x"}, "ambiguous option: --de=x could match --depot-file, --debug"},
      {{"--debug=yes"}, "argument --debug: ignored explicit argument 'yes'"},
      {{"--debug", "--script"}, "argument --script: expected at least one argument"},
      {{"--script="}, "argument --script: the script's file name is empty"},
      {{"-hx"}, "argument -h/--help: ignored explicit argument 'x'"},
      // Every argument is looked at before any is acted on.
      {{"--help", "--no"}, "ambiguous option: --no could match --no-user-config-files, --no-system-config-files, "
                           "--no-config-files"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    try {
      parseCommandLine(args);
      ADD_FAILURE() << "no error";
    } catch (const CommandLineError& e) {
      EXPECT_EQ(e.exitCode, 2);
      // message holds the bare reason, while what() is the complete text for the terminal, with
      // the usage in front and a newline at the end.
      EXPECT_EQ(e.message, message);
      EXPECT_EQ(std::string(e.what()), commandLineUsage() + "vantrel: error: " + message + "\n");
    }
  }
  // The configuration checks its command line before reading anything.
  EXPECT_THROW(VantrelConfig({"vantrel", "--no-such-option"}), CommandLineError);
}

TEST(CommandLine, HelpAndUsageText) {
  const std::string usage =
      "usage: vantrel [-h] [--config-file VANTREL-CONFIG-PATH]\n"
      "               [--no-user-config-files] [--no-system-config-files]\n"
      "               [--no-config-files] [--depot-file DEPOT-CONFIG-PATH] [--debug]\n"
      "               [--script SCRIPT ...]\n";
  EXPECT_EQ(commandLineUsage(), usage);
  const std::string help = usage +
                           "\n"
                           "options:\n"
                           "  -h, --help            show this help message and exit\n"
                           "  --config-file VANTREL-CONFIG-PATH\n"
                           "                        File path for another vantrel config file\n"
                           "  --no-user-config-files\n"
                           "                        Do not read user config files\n"
                           "  --no-system-config-files\n"
                           "                        Do not read system config files\n"
                           "  --no-config-files     Do not read user and system config files\n"
                           "  --depot-file DEPOT-CONFIG-PATH\n"
                           "                        File path for depot device configuration\n"
                           "  --debug               Enable debug logging level\n"
                           "  --script SCRIPT ...   Run SCRIPT headless, giving it every later argument\n";
  for (const char* option : {"-h", "--help", "--he"}) {
    try {
      // Help is reported through the same exception, with status 0. It takes effect before the
      // unknown "--bogus" is complained about, whereas an ambiguous prefix after --help is still
      // an error, as the last case of the previous test shows.
      parseCommandLine({"--debug", option, "--bogus"});
      ADD_FAILURE() << "no help for " << option;
    } catch (const CommandLineError& e) {
      EXPECT_EQ(e.exitCode, 0);
      EXPECT_EQ(std::string(e.what()), help);
    }
  }
}

}  // namespace
}  // namespace vantrel
