// The order in which vtbtool syncs and names its outputs, seen through the
// library its tests preload (tests/support/preload/output_syncs.cpp): each output
// synced before it is named, its directory synced after, the parent of a
// directory the run made synced before the first output is done; and a name
// that goes between the look at it and the check of access to it.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "support/system_files.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace tramo::test {
namespace {

namespace fs = std::filesystem;

std::string preloaded(const fs::path& dir, const std::string& environment) {
  return "cd '" + dir.string() +
         "' && env LD_PRELOAD='" OUTPUT_SYNCS_PATH
         "' ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 " +
         environment + " '" VTBTOOL_PATH "' ";
}

// Did the preloaded library log a `what` line (vanish, take) whose call succeeded?
bool loggedDone(const fs::path& path, const std::string& what) {
  std::istringstream log(slurp(path));
  for (std::string kind, thread, rc, rest; log >> kind >> thread >> rc && std::getline(log, rest);)
    if (kind == what && rc == "0") return true;
  return false;
}

TEST(VtbtoolOutputSyncs, EachOutputIsSyncedBeforeItsNameAndItsDirectoryAfter) {
  TempDir dir;
  writeFile(dir / "A.VTB", macBytes(sampleFile()));
  writeFile(dir / "B.VTB", macBytes(manyCases(2000)));
  struct Case {
    const char* command;
    const char* destination;  // out/ is there; the run makes a/ and b/
    bool replace;
  };
  for (const Case& c :
       {Case{"convert", "out/", false}, Case{"convert", "out/", true}, Case{"convert", "out/a/b/", false},
        Case{"export", "out/", false}, Case{"export", "out/", true}, Case{"export", "out/a/b/", false}}) {
    const std::string label = std::string(c.command) + " -o " + c.destination + (c.replace ? " over old outputs" : "");
    SCOPED_TRACE(label);
    fs::remove_all(dir / "out");
    fs::create_directory(dir / "out");
    const bool made = std::string(c.destination) != "out/";
    const std::string suffix = std::string(c.command) == "export" ? ".csv" : ".VTB";
    if (c.replace)
      for (const char* name : {"A", "B"}) writeFile(dir / c.destination / (name + suffix), {'o', 'l', 'd'});
    const fs::path log = dir / "syncs";
    fs::remove(log);
    const std::string run = preloaded(dir.path, "TRAMO_SYNC_LOG='" + log.string() + "'") + c.command + " -q" +
                            (c.replace ? " --force" : "") + " -o " + c.destination + " A.VTB B.VTB";
    ASSERT_EQ(std::system(run.c_str()), 0) << run;
    std::string check = "/usr/bin/python3 '" CHECK_OUTPUT_SYNCS "' '" + log.string() + "'";
    for (const char* name : {"A", "B"}) {
      const fs::path output = dir / c.destination / (name + suffix);
      ASSERT_TRUE(fs::is_regular_file(output)) << output;
      EXPECT_NE(readFile(output), (Bytes{'o', 'l', 'd'}));
      check += " '" + output.string() + "'";
    }
    if (made) check += " --made '" + (dir / "out/a").string() + "' '" + (dir / "out/a/b").string() + "'";
    EXPECT_EQ(std::system(check.c_str()), 0) << check;
  }
}

// A file removed by another process between vtbtool's look at the name and
// its check that the name may be written leaves a free name: the output
// takes it, and the run ends well. vtbtool looks before it translates and
// again before it names the output; the file goes at either.
TEST(VtbtoolOutputSyncs, AnOldOutputRemovedWhileCheckedLeavesAFreeName) {
  TempDir dir;
  const FileDescription described = sampleFile();
  writeFile(dir / "S.VTB", macBytes(described));
  fs::create_directory(dir / "out");
  for (const char* check : {"1", "2"}) {
    SCOPED_TRACE(std::string("removed at check ") + check);
    writeFile(dir / "out/S.VTB", {'o', 'l', 'd'});
    fs::remove(dir / "log");
    const std::string run = preloaded(dir.path, "TRAMO_VANISH_AT_ACCESS='" + (dir / "out/S.VTB").string() +
                                                    "' TRAMO_VANISH_AT_CHECK=" + check + " TRAMO_SYNC_LOG='" +
                                                    (dir / "log").string() + "'") +
                            "convert -q --force -o out S.VTB 2>'" + (dir / "err").string() + "'";
    EXPECT_EQ(std::system(run.c_str()), 0) << slurp(dir / "err");
    EXPECT_EQ(slurp(dir / "err"), "");
    if (fs::exists(dir / "out/S.VTB"))
      EXPECT_EQ(readFile(dir / "out/S.VTB"), pcBytes(described));
    else
      ADD_FAILURE() << "no output under the free name";
    EXPECT_TRUE(loggedDone(dir / "log", "vanish")) << "the old file should be removed at that check";
  }
}

// Two runs into one directory: the one that starts cleans what dead runs
// left, and takes any private directory that no run has locked. One made
// by the other run a moment before it is locked is such a directory: that
// run makes another and ends well, and nothing stays behind.
TEST(VtbtoolOutputSyncs, APrivateDirectoryTakenByANeighboursCleanerIsMadeAgain) {
  TempDir dir;
  const FileDescription described = sampleFile();
  writeFile(dir / "S.VTB", macBytes(described));
  fs::create_directory(dir / "out");
  for (const char* when : {"made", "locked"}) {
    SCOPED_TRACE(std::string("taken once ") + when);
    writeFile(dir / "out/S.VTB", {'o', 'l', 'd'});
    fs::remove(dir / "log");
    const std::string run = preloaded(dir.path, std::string("TRAMO_TAKE_PRIVATE=") + when + " TRAMO_SYNC_LOG='" +
                                                    (dir / "log").string() + "'") +
                            "convert -q --force -o out S.VTB 2>'" + (dir / "err").string() + "'";
    EXPECT_EQ(std::system(run.c_str()), 0) << slurp(dir / "err");
    EXPECT_EQ(slurp(dir / "err"), "");
    EXPECT_EQ(readFile(dir / "out/S.VTB"), pcBytes(described));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir / "out")) left.push_back(entry.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"S.VTB"});
    EXPECT_TRUE(loggedDone(dir / "log", "take")) << "the private directory should have been taken";
  }
}

}  // namespace
}  // namespace tramo::test
