// The DOS view's names: short names and aliases, typed names, wildcards, searches.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <set>

#include "dos_search.h"
#include "platform/dos/dos.h"
#include "platform/host/cp437.h"
#include "platform/host/host_faults.h"
#include "support/temp_dir.h"

namespace tramo {
namespace {

using test::Bytes;
using test::readFile;
using test::TempDir;
using test::writeFile;
namespace fs = std::filesystem;

// Each name goes through the search and then through openExisting, so what is listed and what can
// be opened are held to the same rules.
TEST(DosNames, ShortNamesAliasesAndHiddenFilesAsTheSearchShowsThem) {
  TempDir dir;
  for (const char* name : {"survey.vtb", "Survey Data 1996.vtb", "b.tar.gz", "DATA.VTB", "data.vtb", ".hidden.vtb",
                           "noext", "SURVEY~1.VTB"})
    writeFile(dir / name, {1});
  // A directory whose name would match the pattern, to show that a search leaves directories out.
  fs::create_directory(dir / "subdir.vtb");
  Dos dos = makeDos(dir.str());
  // A host name that is already an 8.3 name keeps it; long names and the
  // second of two names that differ only in case go by their aliases.
  const std::string longAlias = aliasOf("Survey Data 1996.vtb");
  // Seven of the eight files made above are expected: .hidden.vtb is missing from the list.
  // DATA.VTB keeps its plain name because the host spells it that way, which leaves data.vtb its
  // alias.
  std::vector<std::string> expected = {aliasOf("b.tar.gz"), "DATA.VTB", aliasOf("data.vtb"), "NOEXT", "SURVEY.VTB",
                                       "SURVEY~1.VTB",      longAlias};
  // The search result is compared as it comes, so the sort here also pins its order, in which
  // SURVEY.VTB precedes SURVEY~1.VTB.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(search(dos, "*.*"), expected);
  // Twelve characters are eight, a period and three: SU, four characters this test leaves open, ~1
  // and .VTB.
  EXPECT_EQ(longAlias.size(), 12u);
  EXPECT_EQ(longAlias.substr(0, 2), "SU");
  EXPECT_EQ(longAlias.substr(6), "~1.VTB");
  // Aliases and DOS names open the file, whatever the case, with or without
  // a trailing period; a long host name is no DOS name.
  for (const std::string& name :
       {longAlias, std::string("Survey.Vtb"), std::string("SURVEY.VTB."), std::string("noext.")}) {
    DosFile file;
    openExisting(dos, file, name);
    EXPECT_EQ(ioResult(dos), 0) << name;
  }
  DosFile file;
  openExisting(dos, file, "SURVEY DATA 1996.VTB");
  EXPECT_EQ(ioResult(dos), dosFileNotFound);
  // Both DATA.VTB and data.vtb would satisfy a check of ioResult alone, so the host path shows
  // which of them the alias opened.
  openExisting(dos, file, aliasOf("data.vtb"));
  ASSERT_EQ(ioResult(dos), 0);
  EXPECT_EQ(file.hostPath, (dir / "data.vtb").string());
}

TEST(DosNames, AliasesStayWhenNeighboursComeAndGo) {
  TempDir dir;
  writeFile(dir / "survey_2024_b.vtb", {1});
  writeFile(dir / "survey_2024_c.vtb", {2});
  Dos dos = makeDos(dir.str());
  const auto before = search(dos, "*.VTB");
  ASSERT_EQ(before.size(), 2u);
  // This name sorts before the two others. Aliases numbered by position in the directory would
  // shift here, and a program holding an old name would open the wrong file.
  writeFile(dir / "survey_2024_a.vtb", {3});
  Dos fresh = makeDos(dir.str());
  // The first view has already listed the directory once, the second meets all three files at its
  // first listing. Both must still show the two earlier names.
  for (Dos* view : {&dos, &fresh}) {
    auto names = search(*view, "*.VTB");
    EXPECT_EQ(names.size(), 3u);
    for (const auto& name : before) EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
  fs::remove(dir / "survey_2024_b.vtb");
  auto after = search(dos, "*.VTB");  // the cached listing sees the change
  EXPECT_EQ(after, search(fresh, "*.VTB"));
  EXPECT_EQ(after.size(), 2u);

  // Many long names with one stem: each gets a name of its own, and the
  // same directory listed afresh gives the same names.
  TempDir crowd;
  // The names run from su0 long.vtb to su2999 long.vtb. Their spaces and length rule out 8.3
  // names, so each one needs an alias.
  for (int i = 0; i < 3000; ++i) writeFile(crowd / ("su" + std::to_string(i) + " long.vtb"), {});
  Dos first = makeDos(crowd.str()), second = makeDos(crowd.str());
  auto names = search(first, "*.*");
  // A set drops duplicates, so 3000 entries mean that no two files share an alias and none is
  // lost.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 3000u);
  EXPECT_EQ(search(second, "*.*"), names);
  for (const auto& name : names) EXPECT_TRUE(isValidShortName(name)) << name;
}

TEST(DosNames, TypedNamesResolveAgainstDosNamesOnly) {
  TempDir dir;
  fs::create_directories(dir / "DATA" / "SUB");
  fs::create_directories(dir / "data");
  writeFile(dir / "DATA" / "SUB" / "X.VTB", {1});
  Dos dos = makeDos(dir.str());
  // DATA and data exist side by side; the first owns the plain name, so the second can be reached
  // through its alias.
  const std::string alias = aliasOf("data");
  struct Case {
    std::string typed;
    std::string current;  // empty: no such directory
    std::string host;     // the host directory it is
  };
  const std::vector<Case> cases = {
      {"data", "C:\\DATA", "DATA"},    {"\\DATA", "C:\\DATA", "DATA"},
      {"DATA.", "C:\\DATA", "DATA"},   {"\\DATA.\\SUB.", "C:\\DATA\\SUB", "DATA/SUB"},
      {alias, "C:\\" + alias, "data"}, {alias + ".", "C:\\" + alias, "data"},
      {"\\nosuch\\..\\DATA", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // Relative names such as data resolve against the current directory, so each case starts again
    // from the root.
    ASSERT_EQ(changeDirectory(dos, "C:\\"), 0);
    int code = changeDirectory(dos, c.typed);
    // This is the row \nosuch\..\DATA. Cancelling nosuch against .. as mere text would arrive at
    // DATA, but a missing directory on the way fails the whole path.
    if (c.current.empty()) {
      EXPECT_EQ(code, dosPathNotFound);
      continue;
    }
    ASSERT_EQ(code, 0);
    EXPECT_EQ(currentDirectory(dos), c.current);
    EXPECT_EQ(hostPathOf(dos, "."), (dir / c.host).string());
  }
  DosFile file;
  openExisting(dos, file, "\\DATA\\SUB\\X.VTB.");
  EXPECT_EQ(ioResult(dos), 0);
}

// A question mark also matches a missing character at the end of a part, so MYFILE?.VTB takes
// MYFILE.VTB. A pattern that starts with its period takes any name with that extension. A pattern
// without a period asks for an empty extension, which is why * refuses A.VTB while *.* accepts
// NOEXT.
TEST(DosNames, WildcardsMatchNameAndExtensionSeparately) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  } cases[] = {
      {"*.*", "A.VTB", true},
      {"*.*", "NOEXT", true},
      {"*.VTB", "MYFILE.VTB", true},
      {"*.VTB", "MYFILE.VT", false},
      {".VTB", "ANY.VTB", true},
      {".VTB", "ANY.DAT", false},
      {"MYFILE.VTB", "myfile.vtb", true},
      {"MYFILE*.*", "MYFILE12.X", true},
      {"MYFILE*.*", "MYFIL.X", false},
      {"M?FILE.VTB", "MXFILE.VTB", true},
      {"MYFILE?.VTB", "MYFILE.VTB", true},
      {"MYFILE.VT?", "MYFILE.VT", true},
      {"MYFILE.VT", "MYFILE.VTB", false},
      {"MYFILE", "MYFILE", true},
      {"MYFILE", "MYFILE.VTB", false},
      {"A*B.VTB", "AXXB.VTB", true},
      {"*", "A.VTB", false},
  };
  for (const auto& c : cases) EXPECT_EQ(matchesWildcard(c.pattern, c.name), c.matches) << c.pattern << " " << c.name;
}

TEST(DosNames, SearchSkipsDirectoriesAndFindsInOtherDirectories) {
  TempDir dir;
  fs::create_directories(dir / "Data" / "inner");
  // Written in reverse order, so that the sorted result below does not come from the order of
  // creation.
  writeFile(dir / "Data" / "b.vtb", {1});
  writeFile(dir / "Data" / "a.vtb", {1});
  Dos dos = makeDos(dir.str());
  EXPECT_EQ(search(dos, "DATA\\*.*"), (std::vector<std::string>{"A.VTB", "B.VTB"}));
  EXPECT_EQ(search(dos, "C:\\data\\.VTB"), (std::vector<std::string>{"A.VTB", "B.VTB"}));
  // The helper stops at the first status that is not 0, so a missing directory and a search
  // without matches both give an empty list. The two findFirst calls below tell them apart by
  // their codes.
  EXPECT_TRUE(search(dos, "NOWHERE\\*.*").empty());
  SearchRecord record;
  EXPECT_EQ(findFirst(dos, "NOWHERE\\*.*", attributeArchive, record), dosPathNotFound);
  EXPECT_EQ(findFirst(dos, "*.DAT", attributeArchive, record), dosNoMoreFiles);
}

// A host whose directory reads fail, as an unreadable or failing directory does.
struct UnreadableDirectories : Host {
  // The errno value each read returns; 0 passes the read on to the real Host.
  int error = EACCES;
  int readDirectory(const std::string& path, std::vector<HostDirectoryItem>& items, void (*eachEntry)(void*),
                    void* context) override {
    if (error != 0) return error;
    return Host::readDirectory(path, items, eachEntry, context);
  }
};

TEST(DosNames, ADirectoryThatCannotBeReadIsReportedNotShownEmpty) {
  TempDir dir;
  writeFile(dir / "A.VTB", {1});
  UnreadableDirectories host;
  Dos dos = makeDos(dir.str());
  // The test changes host.error after this call and expects dos to notice, so dos must work with
  // this very object and not a copy.
  useHost(dos, host);
  SearchRecord record;
  // Both errors reach the program as the same DOS code, not as dosNoMoreFiles, which would claim
  // that nothing matched.
  for (auto [error, code] : {std::pair{EACCES, dosAccessDenied}, std::pair{EIO, dosAccessDenied}}) {
    host.error = error;
    EXPECT_EQ(findFirst(dos, "*.VTB", attributeArchive, record), code) << error;
  }
  // The failed read is not kept as an empty listing: once the directory
  // reads again, its files are there.
  host.error = 0;
  ASSERT_EQ(findFirst(dos, "*.VTB", attributeArchive, record), 0);
  EXPECT_EQ(record.name, "A.VTB");
  // The system's own directory read tells a failure from an empty directory.
  std::vector<HostDirectoryItem> items;
  EXPECT_EQ(realHost().readDirectory((dir / "NONE").string(), items, nullptr, nullptr), ENOENT);
  fs::create_directory(dir / "EMPTY");
  EXPECT_EQ(realHost().readDirectory((dir / "EMPTY").string(), items, nullptr, nullptr), 0);
  EXPECT_TRUE(items.empty());
}

TEST(DosNames, HostPathsStayExactWhenNeighboursAppear) {
  TempDir dir;
  fs::create_directories(dir / "survey-data");
  writeFile(dir / "survey-data" / "x.sys", {1});
  writeFile(dir / "A.VTB", {2});
  writeFile(dir / "a.vtb", {3});
  Dos dos = makeDos(dir.str());
  // The DOS path is taken while survey-data has no neighbour with the same stem; it has to go on
  // naming the same file afterwards.
  auto path = dosPathOfHost(dos, (dir / "survey-data" / "x.sys").string());
  ASSERT_TRUE(path);
  fs::create_directories(dir / "survey-aaa");  // now first in line for the alias SURVEY~1
  // The same file name with another byte: if the old path now led into survey-aaa, the read below
  // would give 9 instead of 1.
  writeFile(dir / "survey-aaa" / "x.sys", {9});
  for (const auto& [name, byte] : std::vector<std::pair<std::string, std::uint8_t>>{
           {*path, 1}, {"a.vtb", 2}, {"A.VTB", 2}, {*dosPathOfHost(dos, (dir / "a.vtb").string()), 3}}) {
    DosFile file;
    openExisting(dos, file, name);
    ASSERT_EQ(ioResult(dos), 0) << name;
    // No file here holds a 0, so a read that delivers nothing fails the comparison.
    std::uint8_t got = 0;
    readBytes(dos, file, &got, 1);
    EXPECT_EQ(got, byte) << name;
  }
}

TEST(DosNames, TypedNamesBecomeHostNamesInUtf8) {
  struct Row {
    const char* typed;
    const char* host;
  };
  // The literals are split because a hex escape takes in every hex digit that follows: \x82
  // directly before 12 would be read as one oversized number, and the b of b.vtb would be
  // swallowed too.
  const Row rows[] = {
      {"\x82\x82"
       "12",
       "\u00c9\u00c912"},  // éé12: ÉÉ12
      {"\x87\xa4"
       "x",
       "\u00c7\u00d1X"},  // çñx: ÇÑX
      {"\xa0"
       "b.vtb",
       "\u00e1B.VTB"},  // áb.vtb: á has no upper case in code page 437
      {"\xe1"
       "\x9b",
       "\u00df\u00a2"},  // ß¢ stay as they are
  };
  for (const Row& row : rows) EXPECT_EQ(hostNameOfTyped(row.typed), row.host) << row.host;

  TempDir dir;
  Dos dos = makeDos(dir.str());
  ASSERT_EQ(makeDirectory(dos,
                          "\x82\x82"
                          "12"),
            0);
  // The host directory bears the upper-case name in UTF-8, although the typed bytes were
  // lower-case letters of code page 437.
  EXPECT_TRUE(fs::is_directory(dir / "\u00c9\u00c912"));
  ASSERT_EQ(changeDirectory(dos,
                            "\x82\x82"
                            "12"),
            0);
  DosFile file;
  createFile(dos, file, "\x87.VTB");
  ASSERT_EQ(ioResult(dos), 0);
  closeFile(dos, file);
  EXPECT_EQ(ioResult(dos), 0);
  EXPECT_TRUE(fs::exists(dir / "\u00c9\u00c912" / "\u00c7.VTB"));
  // The same file by its full path and in lower case, so the directory part and the file part both
  // go through the conversion.
  openExisting(dos, file,
               "C:\\\x82\x82"
               "12\\\x87.vtb");
  EXPECT_EQ(ioResult(dos), 0);
  closeFile(dos, file);
  EXPECT_EQ(ioResult(dos), 0);
}

}  // namespace
}  // namespace tramo
