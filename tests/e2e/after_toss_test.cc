// examples/orvek-run, which the systemd service and the cron line start: it runs orvek in
// the hub directory and acts on the exit code; and the manual shows the example files as
// they are.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_util.h"

namespace orvek::testing {
namespace {

const std::string kExamples = std::string(ORVEK_SOURCE_DIR) + "/examples/";

// orvek-run with `bin` first on the search path, in the hub `hub`.
RunResult OrvekRun(const std::string& bin, const std::string& hub) {
  return Run("/bin/sh",
             {"-c", "PATH=\"$0:$PATH\" exec sh \"$1\" \"$2\" squish.cfg", bin,
              kExamples + "orvek-run", hub},
             hub);
}

// A folder for the search path with a `logger` that notes what it was given in `logged`
// beside it, and an `orvek` when `orvek` is not empty: a link to it.
std::string MakeBin(const TempDir& dir, const std::string& orvek) {
  const std::string bin = dir / "bin";
  ::mkdir(bin.c_str(), 0755);
  WriteFile(bin + "/logger", "#!/bin/sh\necho \"$*\" >>\"$(dirname \"$0\")/logged\"\n");
  ::chmod((bin + "/logger").c_str(), 0755);
  if (!orvek.empty()) std::filesystem::create_symlink(orvek, bin + "/orvek");
  return bin;
}

std::vector<std::string> Backups(const std::string& hub) {
  std::vector<std::string> names;
  if (!FileExists(hub + "/backup")) return names;
  for (const auto& e : std::filesystem::directory_iterator(hub + "/backup"))
    names.push_back(e.path().filename());
  return names;
}

// The real orvek on the example hub: the first run rewrites the configuration (exit code 2),
// which is no failure and leaves a dated copy; the second has nothing to do.
TEST(OrvekRun, KeepsACopyWhenTheConfigurationIsRewritten) {
  TempDir dir;
  const std::string hub = dir / "hub";
  std::filesystem::copy(kExamples + "hub", hub, std::filesystem::copy_options::recursive);
  const std::string bin = MakeBin(dir, BinPath("orvek"));
  const std::string before = ReadFile(hub + "/squish.cfg");

  RunResult r = OrvekRun(bin, hub);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const std::string after = ReadFile(hub + "/squish.cfg");
  ASSERT_NE(after, before) << "the example hub's run no longer changes the configuration";
  std::vector<std::string> copies = Backups(hub);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0].rfind("squish.cfg.", 0), 0u) << copies[0];
  EXPECT_EQ(ReadFile(hub + "/backup/" + copies[0]), after);
  const std::string logged =
      "-t orvek -- links changed: squish.cfg rewritten, the previous one kept as .OLD\n";
  EXPECT_EQ(ReadFile(bin + "/logged"), logged);

  r = OrvekRun(bin, hub);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Backups(hub).size(), 1u);
  EXPECT_EQ(ReadFile(bin + "/logged"), logged);
}

// A stand-in for orvek prints a line and ends with a chosen code.
TEST(OrvekRun, ReportsFailuresAndPassesTheirCodeOn) {
  const struct {
    const char* name;
    int orvek_code;
    const char* orvek_says;
    bool config;
    int code;
    std::string err;     // a part of standard error; empty: none at all
    std::string logged;  // what went to logger
  } cases[] = {
      {"done", 0, "Orvek: Done!", true, 0, "", ""},
      {"batch refused", 3, "Orvek: Done!", true, 0, "", "-t orvek -- an @ADD or @DROP failed\n"},
      {"lock held", 1, "Orvek is already running", true, 1, "Orvek is already running",
       "-t orvek -- orvek ended with exit code 1 in "},
      {"killed", 137, "", true, 137, "exit code 137", "-t orvek -- orvek ended with exit code 137"},
      {"a file missing", 0, "Could not open areas.bbs!", true, 0, "Could not open areas.bbs!", ""},
      {"no configuration", 0, "", false, 1, "cannot read squish.cfg", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string bin = MakeBin(dir, "");
    ::mkdir((dir / "hub").c_str(), 0755);
    WriteFile(dir / "bin/orvek", "#!/bin/sh\necho '" + std::string(c.orvek_says) + "'\nexit " +
                                     std::to_string(c.orvek_code) + "\n");
    ::chmod((dir / "bin/orvek").c_str(), 0755);
    if (c.config) WriteFile(dir / "hub/squish.cfg", "EchoArea FOO foo 2:280/5\n");
    RunResult r = OrvekRun(bin, dir / "hub");
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, "");
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    EXPECT_TRUE(Backups(dir / "hub").empty());
    EXPECT_EQ(ReadFile(bin + "/logged").substr(0, c.logged.size()), c.logged);
    EXPECT_EQ(ReadFile(bin + "/logged").empty(), c.logged.empty());
  }
}

// The manual quotes the service, the timer and the cron lines: they must be the files'.
TEST(OrvekRun, ManualShowsTheExampleFiles) {
  const std::string manual = ReadFile(std::string(ORVEK_SOURCE_DIR) + "/docs/orvek.md");
  for (const char* name : {"orvek.service", "orvek.timer", "orvek.cron"}) {
    std::string text = ReadFile(kExamples + name);
    // The files' leading comments are left out of the manual.
    size_t start = 0;
    while (start < text.size() && text[start] == '#') start = text.find('\n', start) + 1;
    text = text.substr(start);
    ASSERT_FALSE(text.empty()) << name;
    EXPECT_NE(manual.find(text), std::string::npos) << name << " differs from docs/orvek.md";
  }
}

}  // namespace
}  // namespace orvek::testing
