// vtbtool run as users run it: the real executable on real files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/terminal/scripted_keys.h"
#include "session/transfer_session.h"
#include "support/system_files.h"
#include "support/temp_dir.h"
#include "tool_run.h"

namespace tramo::test {
namespace {

namespace fs = std::filesystem;

// The rows run in order in one shared directory, and some rely on what earlier ones left behind.
// The first export to t.csv creates it, the same export then fails because it exists, and a third
// replaces it with --force. The row that writes new/pc.vtb likewise uses the directory made by the
// earlier -onew row. Moving or removing a row can therefore change the outcome of later ones.
TEST(VtbtoolCommandLine, ExitStatusesAndMessages) {
  TempDir dir;
  writeFile(dir / "good.vtb", macBytes(sampleFile()));
  writeFile(dir / "pc.vtb", pcBytes(sampleFile()));
  // Five bytes are too few for the opening record, so this file gives the "ends inside the opening
  // record" error wherever a row reads it.
  writeFile(dir / "junk.vtb", {1, 2, 3, 4, 5});
  FileDescription tooMany = sampleFile();
  // The count written in the file is set apart from the list of names, which still holds three.
  // The reader must refuse 300 because of its limit of 256, before it looks for that many
  // variables.
  tooMany.variableCountField = 300;
  writeFile(dir / "many.vtb", macBytes(tooMany));
  fs::create_directory(dir / "out");
  // A one-byte file already holds the name that converting good.vtb into out would take. It
  // provokes the "exists" refusal, and its single byte shows at the end whether anything overwrote
  // it.
  writeFile(dir / "out" / "good.vtb", {9});
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // The link points to its own name, so resolving it can't end and the system reports too many
  // levels of symbolic links.
  fs::create_symlink("loop", dir / "loop");
  // A name with a leading dash is read as an option unless it follows --, and the rows try it both
  // ways.
  writeFile(dir / "-x.vtb", pcBytes(sampleFile()));
  // inOut and inErr are substrings to look for, not whole outputs. An empty one is found at
  // position 0 of any text, so by itself it checks nothing; only the extra check in the loop below
  // makes an empty inErr strict.
  struct Case {
    std::string arguments;
    int status;
    std::string inOut;
    std::string inErr;
  } cases[] = {
      {"", 2, "", "vtbtool: no command given"},
      {"--version", 0, "vtbtool " TRAMO_VERSION "\n", ""},
      {"--help", 0, "usage: vtbtool info", ""},
      {"frobnicate", 2, "", "vtbtool: unknown command frobnicate"},
      {"info", 2, "", "vtbtool: info: no FILE given"},
      {"info --xml good.vtb", 2, "", "unknown option --xml"},
      {"info good.vtb", 0, "good.vtb: Macintosh form", ""},
      {"info pc.vtb", 0, "cases:          3 whole", ""},
      {"info missing.vtb", 1, "", "vtbtool: missing.vtb: No such file or directory\n"},
      {"info junk.vtb", 1, "", "vtbtool: junk.vtb: not a valid system file: ends inside the opening record"},
      {"info many.vtb", 1, "", "vtbtool: many.vtb: not a valid system file: variable count 300 exceeds 256"},
      {"info good.vtb junk.vtb", 1, "good.vtb: Macintosh form", "junk.vtb"},
      {"convert --to xyz good.vtb", 2, "", "--to takes pc or mac"},
      {"convert -o", 2, "", "-o needs a value"},
      {"convert -o good.vtb pc.vtb", 1, "", "vtbtool: good.vtb: is not a directory\n"},
      {"convert -o out good.vtb", 1, "",
       "out/good.vtb exists (use --force to replace it, or --skip-existing to keep it)\n0 converted, 0 skipped, "
       "1 failed"},
      // In the file's own directory the output would take the source's name.
      {"convert good.vtb", 1, "",
       "vtbtool: good.vtb: the output would be the source itself; give -o DIR to write it into another directory\n"},
      {"convert -q --to mac -o out pc.vtb", 0, "", ""},
      {"convert --to PC -o out pc.vtb", 0, "",
       "vtbtool: pc.vtb: already in PC form; skipped\n0 converted, 1 skipped, 0 failed, 0 cases\n"},
      {"export good.vtb pc.vtb", 2, "", "export: more than one FILE needs -o DIR"},
      {"export --format xls good.vtb", 2, "", "--format takes csv, tsv, json, dta, sav, zsav, por or xpt"},
      {"export junk.vtb", 1, "", "vtbtool: junk.vtb: not a valid system file"},
      {"export -o good.vtb good.vtb", 1, "", "vtbtool: good.vtb: the output would be the source itself"},
      {"info --help", 0, "usage: vtbtool info [--json] [--encoding NAME|--raw] [--jobs N] FILE...\n", ""},
      {"convert --help", 0, "-o, --output DIR", ""},
      {"export -h", 0, "--format csv|tsv", ""},
      {"info --json=yes good.vtb", 2, "", "vtbtool: info: --json takes no value\nusage:"},
      {"info -x.vtb", 2, "", "info: unknown option -x"},
      {"info -- -x.vtb", 0, "-x.vtb: PC form", ""},
      {"info loop", 1, "", "vtbtool: loop: Too many levels of symbolic links\n"},
      {"info " + std::string(300, 'n') + ".vtb", 1, "", "File name too long\n"},
      {"info - ", 1, "", "vtbtool: standard input: not a valid system file: ends inside the opening record"},
      {"convert --to=MAC -onew --force -- -x.vtb", 0, "", "1 converted, 0 skipped, 0 failed, 3 cases\n"},
      {"convert -o missing/deeper good.vtb", 0, "", "1 converted, 0 skipped, 0 failed, 3 cases\n"},
      {"convert -o - good.vtb pc.vtb", 2, "", "convert: -o - takes exactly one FILE"},
      {"convert -o out junk.vtb", 1, "",
       "vtbtool: junk.vtb: not a valid system file: ends inside the opening record\n"},
      {"convert --force -o . good.vtb", 1, "",
       "vtbtool: good.vtb: the output would be the source itself; give -o DIR to write it into another directory\n"},
      {"convert --force -o new pc.vtb new/pc.vtb", 1, "",
       "vtbtool: new/pc.vtb: a file of that name was already written by this run\n"},
      {"convert -o one good.vtb good.vtb", 1, "", "good.vtb: a file of that name was already written by this run\n"},
      {"convert --force -o out out/good.vtb good.vtb", 1, "", "the output would replace another source of this run"},
      {"export -o t.csv good.vtb", 0, "", "1 exported, 0 skipped, 0 failed, 3 cases\n"},
      {"export -o t.csv good.vtb", 1, "",
       "vtbtool: t.csv: exists (use --force to replace it, or --skip-existing to keep it)\n0 exported, 0 skipped, 1 "
       "failed, 0 cases\n"},
      {"export -q --force -o t.csv pc.vtb", 0, "", ""},
      {"export -q -o out good.vtb", 0, "", ""},
      {"export -o out good.vtb", 1, "",
       "vtbtool: out/good.csv: exists (use --force to replace it, or --skip-existing to keep it)\n"},
      {"export --force -o fifo good.vtb", 1, "", "vtbtool: fifo: is a FIFO; not replaced\n"},
      {"export -q -o nowhere/t.csv good.vtb", 0, "", ""},
      {"export -o good.vtb/t.csv pc.vtb", 1, "", "vtbtool: good.vtb/t.csv: a part of the path is not a directory\n"},
      {"export -q --format TSV -o - pc.vtb", 0, "AGE\tINCOME\tTOWN\n34\t52000.5\tLeeds\n", ""},
      {"info out", 1, "", "vtbtool: out: Is a directory\n"},
      {"export --encoding klingon good.vtb", 2, "",
       "vtbtool: export: unknown encoding klingon; known: cp437, macroman"},
      {"info --encoding=UTF-8 --json good.vtb", 0, "\"encoding\": \"utf-8\"", ""},
      {"export -o - good.vtb pc.vtb", 2, "", "vtbtool: export: more than one FILE needs -o DIR"},
      {"export --columns TOWN,NOPE good.vtb", 1, "",
       "vtbtool: good.vtb: unknown column NOPE; the columns are: AGE, "
       "INCOME, TOWN\n"},
      {"export --columns TOWN,TOWN good.vtb", 2, "",
       "vtbtool: export: column TOWN is asked for twice\nusage: vtbtool export [--format "
       "csv|tsv|json|dta|sav|zsav|por|xpt] [OPTIONS]"},
      {"export -o many/ good.vtb - pc.vtb", 1, "", "vtbtool: standard input: has no name to give its table"},
      {"convert -o out -", 2, "", "vtbtool: convert: standard input has no name to give its conversion; use -o -"},
      {"export --format json --limit 1 pc.vtb", 0, "{\"AGE\":34,\"INCOME\":52000.5,\"TOWN\":\"Leeds\"}\n",
       "1 exported, 0 skipped, 0 failed, 1 cases\n"},
  };
  // The checks are EXPECTs, so one failing row doesn't stop the rest. Its arguments are printed
  // with the failure, since the line number is the same for each row.
  for (const auto& c : cases) {
    ToolRun run = vtbtool(dir.path, c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
    EXPECT_NE(run.out.find(c.inOut), std::string::npos) << c.arguments << " printed:\n" << run.out;
    EXPECT_NE(run.err.find(c.inErr), std::string::npos) << c.arguments << " reported:\n" << run.err;
    // A row that succeeds and names no error text must leave standard error wholly empty.
    // Successful rows that do print a summary there have to name part of it in inErr.
    if (c.status == 0 && c.inErr.empty()) {
      EXPECT_EQ(run.err, "") << c.arguments;
    }
  }
  // The refused conversions and exports left the files alone; the ones
  // that went through wrote whole files and nothing else.
  EXPECT_EQ(readFile(dir / "out" / "good.vtb"), Bytes{9});
  // good.vtb was a source many times and, with --force -o ., its own target as well, so it must
  // still hold its first bytes.
  EXPECT_EQ(readFile(dir / "good.vtb"), macBytes(sampleFile()));
  EXPECT_EQ(readFile(dir / "new" / "-x.vtb"), macBytes(sampleFile()));
  // The row that names good.vtb twice exits with 1, yet its first conversion stands; only the
  // second is refused for the repeated name.
  EXPECT_EQ(readFile(dir / "one" / "good.vtb"), pcBytes(sampleFile()));
  // The header is 15 characters, the line end 2 and the first value 2, which makes the 19
  // compared. This also pins the CR LF line ends of CSV.
  EXPECT_EQ(slurp(dir / "t.csv").substr(0, 19), "AGE,INCOME,TOWN\r\n34");
  EXPECT_EQ(slurp(dir / "out" / "good.csv").substr(0, 19), "AGE,INCOME,TOWN\r\n34");
  // An output put in place by renaming would have turned the FIFO into a regular file, even though
  // the export itself reported an error.
  EXPECT_TRUE(fs::is_fifo(dir / "fifo"));
  for (const auto& entry : fs::recursive_directory_iterator(dir.path))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".vtbtool")) << entry.path();
}

TEST(VtbtoolInfo, DescribesTheFileAndWhatIsLeftOver) {
  TempDir dir;
  Bytes bytes = pcBytes(sampleFile());
  bytes.pop_back();  // the trailer
  // Three bytes follow the last case in place of the trailer, but the report expected below counts
  // 2 as left over: the first of the three isn't included. The three whole cases must still be
  // counted.
  bytes.insert(bytes.end(), {0x14, 1, 2});
  writeFile(dir / "TAIL.VTB", bytes);
  ToolRun run = vtbtool(dir.path, "info --json TAIL.VTB");
  // A damaged tail is something info describes, not an error, so the status stays 0.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"form\": \"pc\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"comments\": [\"A survey of 1996\", \"$ second and last comment\"]"), std::string::npos)
      << run.out;
  // The name is shown trimmed, while storedName keeps the 12 characters of the file, padding and $
  // included. The index counts from 0, so the third variable has 2.
  EXPECT_NE(run.out.find("{\"name\": \"TOWN\", \"storedName\": \"TOWN    $   \", \"kind\": \"character\", "
                         "\"index\": 2}"),
            std::string::npos)
      << run.out;
  // No --encoding is given here, so cp437 is what the tool picks by itself for this PC file.
  EXPECT_NE(run.out.find("\"encoding\": \"cp437\""), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"wholeCases\": 3, \"leftoverBytes\": 2"), std::string::npos) << run.out;

  // Control bytes in a file never reach the user's terminal as controls.
  FileDescription hostile = sampleFile();
  // These are real terminal commands: the first sets the window title and ends with the BEL byte,
  // the second clears the screen. Printed raw, they would act on the terminal of whoever runs
  // info.
  hostile.comments = {"\x1b]0;owned\x07\x1b[2J", "$"};
  writeFile(dir / "ESC.VTB", macBytes(hostile));
  run = vtbtool(dir.path, "info ESC.VTB");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x07'), std::string::npos) << run.out;
}

// The conversion equals what a transfer session of the interactive program
// writes for the same source, in both directions.
TEST(VtbtoolConvert, EqualsTheSessionOutputByteForByte) {
  // Each direction gets a temporary directory of its own, so the SURVEY.VTB, XFERFILE and cli of
  // one pass can't be mistaken for those of the other.
  for (FileVariant source : {FileVariant::mac, FileVariant::pc}) {
    TempDir dir;
    FileDescription described = sampleFile();
    // This repeats the first three cases until there are 43. Pushing a vector's own element is
    // allowed even when the push makes the vector grow.
    for (int i = 0; i < 40; ++i) described.cases.push_back(described.cases[static_cast<std::size_t>(i % 3)]);
    writeFile(dir / "SURVEY.VTB", source == FileVariant::mac ? macBytes(described) : pcBytes(described));
    Dos dos = makeDos(dir.str());
    Console console;
    ScriptedKeys input;
    // The console holds only a pointer to the scripted keys, so input has to stay alive until the
    // session has returned.
    console.backend = &input;
    // Each key arrives when the program waits for it, none typed ahead.
    for (char c : std::string("NC\rSURVEY.VTB\r  ")) input.script.push_back({c == '\r' ? 13 : c, 1L << 40});
    runTransferSession(console, dos, source, source == FileVariant::mac ? FileVariant::pc : FileVariant::mac);
    // This stops the test if the scripted keys didn't lead to a transfer. Otherwise the comparison
    // below would be made against a file that isn't there.
    ASSERT_TRUE(fs::exists(dir / "XFERFILE" / "SURVEY.VTB"));

    fs::create_directory(dir / "cli");
    ToolRun run = vtbtool(dir.path, "convert -o cli SURVEY.VTB");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(dir / "cli" / "SURVEY.VTB"), readFile(dir / "XFERFILE" / "SURVEY.VTB"));
    // Agreement with the session alone would also hold if both made the same mistake, so the
    // result is compared with the bytes the test support builds for the target form too.
    EXPECT_EQ(readFile(dir / "cli" / "SURVEY.VTB"),
              source == FileVariant::mac ? pcBytes(described) : macBytes(described));
    // Nothing but the output is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "cli"), fs::directory_iterator()), 1);
  }
}

// The export read back by Python's csv module gives the values bit for bit.
TEST(VtbtoolExport, ReadsBackWithPythonsCsvModule) {
  TempDir dir;
  FileDescription described = sampleFile();
  FileDescription single;
  single.precision = 1;
  single.names = {"X", "LABEL   $"};
  // The values are chosen for single precision: 0.1f widened to a double would print with many
  // more digits than 0.1, and -3.5e-42f is subnormal. In the texts, the comma needs no quotes in a
  // tab-separated table, but the line break does.
  single.cases = {{{singleNumber(0.1f)}, {"a,b"}}, {{singleNumber(-3.5e-42f)}, {"line\nbreak"}}};
  writeFile(dir / "DOUBLE.VTB", macBytes(described));
  writeFile(dir / "SINGLE.VTB", pcBytes(single));
  // The script takes the table, the expected file, the delimiter, a struct format letter and the
  // number of leading numeric columns. It turns those columns into big-endian hex, leaves empty
  // fields empty and compares the other columns as text. The expected file is split at |, so no
  // text in it may contain that character.
  const char* script = R"(
import csv, struct, sys
def bits(field, fmt):
    return '' if field == '' else struct.pack(fmt, float(field)).hex()
with open(sys.argv[1], newline='') as f:
    rows = list(csv.reader(f, delimiter=sys.argv[3]))
expected = [line.rstrip('\n').split('|') for line in open(sys.argv[2])]
got = [rows[0]] + [[bits(v, '>' + sys.argv[4]) for v in r[:int(sys.argv[5])]] + r[int(sys.argv[5]):] for r in rows[1:]]
want = [e for e in expected]
if got != want:
    print('got ', got); print('want', want); sys.exit(1)
)";
  std::ofstream(dir / "check.py") << script;
  // Numbers stand here as the hex of their bits, so a rounding error in the last place shows. 34
  // is 1.0625 times 2 to the 5th, hence 4041000000000000, and 5e-324, the smallest double, is a
  // single 1 bit. A missing value is an empty field.
  std::ofstream(dir / "double.expected") << "AGE|INCOME|TOWN\n"
                                         << "4041000000000000|40e9641000000000|Leeds\n"
                                         << "|bfb999999999999a|St \"I\", W\n"
                                         << "7e37e43c8800759c|0000000000000001|\n";
  ASSERT_EQ(vtbtool(dir.path, "export -o double.csv DOUBLE.VTB").status, 0);
  ASSERT_EQ(vtbtool(dir.path, "export --format tsv -o single.tsv SINGLE.VTB").status, 0);
  // The script exits with 1 on a difference, which makes the result nonzero. The last two
  // arguments say doubles in the first 2 columns.
  EXPECT_EQ(std::system(("cd '" + dir.str() + "' && python3 check.py double.csv double.expected , d 2").c_str()), 0);
  // The tab-separated table as written: a line break in text is text,
  // decoded or raw: quoted, or with --tsv-escapes escaped as \n.
  EXPECT_EQ(slurp(dir / "single.tsv"), "X\tLABEL\n0.1\ta,b\n-3.5e-42\t\"line\nbreak\"\n");
  ASSERT_EQ(vtbtool(dir.path, "export --raw --format tsv --tsv-escapes -o raw.tsv SINGLE.VTB").status, 0);
  // The break is now a backslash and an n, without quotes, so each case stays on one line.
  EXPECT_EQ(slurp(dir / "raw.tsv"), "X\tLABEL\n0.1\ta,b\n-3.5e-42\tline\\nbreak\n");
}

}  // namespace
}  // namespace tramo::test

namespace tramo::test {
namespace {

// Names are taken as the kernel resolves them: LNK/.. is the parent of
// where LNK leads, not the directory LNK stands in.
// Beside LNK and beside what LNK leads to, two different X.VTB.
struct LinkedDirectories {
  TempDir dir;
  Bytes far;  // real/X.VTB, which LNK/../X.VTB opens
  // LNK leads to real/sub, so the kernel takes LNK/.. to real. Shortening the name as text would
  // drop both parts and open the X.VTB beside LNK instead. The two files differ only in their
  // comment, which shows which one was read.
  LinkedDirectories() {
    fs::create_directories(dir / "real" / "sub");
    fs::create_directory_symlink("real/sub", dir / "LNK");
    FileDescription near = sampleFile(), beyond = sampleFile();
    near.comments = {"$ beside LNK"};
    beyond.comments = {"$ beside sub"};
    writeFile(dir / "X.VTB", macBytes(near));
    writeFile(dir / "real" / "X.VTB", macBytes(beyond));
    // What is kept is the PC form of the file behind the link, ready to compare with a
    // conversion's output.
    far = pcBytes(beyond);
  }
};

TEST(VtbtoolPaths, ANameLeadsWhereTheKernelOpens) {
  LinkedDirectories tree;
  ToolRun run = vtbtool(tree.dir.path, "info LNK/../X.VTB");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("$ beside sub"), std::string::npos) << run.out;
  ASSERT_EQ(vtbtool(tree.dir.path, "convert -q -o out LNK/../X.VTB").status, 0);
  EXPECT_EQ(readFile(tree.dir / "out" / "X.VTB"), tree.far);
}

// Where /proc is not mounted, files are reached by their real paths.
TEST(VtbtoolPaths, WithoutProcRealPathsLeadToTheFiles) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the address sanitizer's runtime needs /proc";
#endif
  // The probe makes a mount namespace and does nothing in it. Where that isn't permitted the test
  // is skipped, not failed.
  if (std::system(("unshare --mount true 2>/dev/null")) != 0) GTEST_SKIP() << "no mount namespaces here";
  LinkedDirectories tree;
  // Private propagation keeps the unmount inside the new namespace, so the machine's own /proc
  // stays mounted, and -l detaches it even while it is in use. The && chain makes a failure at any
  // step the result of the whole command. Paths are in double quotes because the script itself is
  // in single quotes.
  const std::string withoutProc = "unshare --mount --propagation private sh -c 'umount -l /proc && cd \"" +
                                  tree.dir.str() +
                                  "\" && \"" VTBTOOL_PATH "\" convert -q -o bare LNK/../X.VTB && \"" VTBTOOL_PATH
                                  "\" convert -q -o - LNK/../X.VTB >piped.vtb' 2>&1";
  ASSERT_EQ(std::system(withoutProc.c_str()), 0);
  EXPECT_EQ(readFile(tree.dir / "bare" / "X.VTB"), tree.far);
  EXPECT_EQ(readFile(tree.dir / "piped.vtb"), tree.far);
}

// Reasons in the host's words, for the cause there is, as a user without
// root's rights meets them.
TEST(VtbtoolPaths, HostErrorsNameTheirCause) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run vtbtool as another user (setpriv)";
  TempDir dir;
  // The other user must be able to enter the temporary directory; otherwise the expected messages
  // would come from here and not from the directories under test.
  fs::permissions(dir.path, fs::perms::all);
  fs::create_directory(dir / "locked");
  fs::create_directory(dir / "blind");
  writeFile(dir / "locked" / "A.VTB", macBytes(sampleFile()));
  writeFile(dir / "blind" / "A.VTB", macBytes(sampleFile()));
  // The file itself is readable by others, so a refusal can only come from the directory around
  // it, which is closed after the file has been written.
  fs::permissions(dir / "locked" / "A.VTB", fs::perms::owner_all | fs::perms::others_read);
  fs::permissions(dir / "blind" / "A.VTB", fs::perms::owner_all | fs::perms::others_read);
  fs::permissions(dir / "locked", fs::perms::owner_all);
  // Searchable but not readable: the file can be opened, the directory not listed.
  fs::permissions(dir / "blind", fs::perms::owner_all | fs::perms::others_exec);
  // A copy of the tool that nobody may run: the build may lie under a home
  // directory that only root enters.
  fs::copy_file(VTBTOOL_PATH, dir / "vtbtool");
  // Clearing the groups drops root's supplementary ones, so that only the permissions for others
  // count. The trailing space lets arguments be appended directly.
  const std::string asNobody =
      "setpriv --reuid=65534 --regid=65534 --clear-groups '" + (dir / "vtbtool").string() + "' ";
  // Both output streams come back as one text and the exit status is not looked at. If the pipe
  // can't be opened the text is empty, and the comparisons below fail.
  auto run = [&](const std::string& arguments) {
    std::string command = "cd '" + dir.str() + "' && " + asNobody + arguments + " 2>&1";
    std::string text;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
      char chunk[4096];
      for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, got);
      ::pclose(pipe);
    }
    return text;
  };
  EXPECT_EQ(run("info locked/A.VTB"), "vtbtool: locked/A.VTB: Permission denied\n");
  // The 31 characters are the 27 of the heading, the line end, two spaces and the first letter of
  // the next line: enough to show that the file was read.
  EXPECT_EQ(run("info blind/A.VTB").substr(0, 31), "blind/A.VTB: Macintosh form\n  e");
  fs::create_directory(dir / "shut");
  // A target that can't be entered is reported once for the run, without a summary. The directory
  // shut, which can be entered but not written to, is reported against the source file and counted
  // as a failure.
  EXPECT_EQ(run("convert -o locked blind/A.VTB"), "vtbtool: locked: Permission denied\n");
  EXPECT_EQ(run("convert -o shut blind/A.VTB"),
            "vtbtool: blind/A.VTB: cannot write into shut: Permission denied\n0 converted, 0 skipped, 1 failed, 0 "
            "cases\n");
}

// With --to, a file that reads as the other form is taken as that form,
// whatever its first bytes hold: a PC file with lead byte 0 and length
// bytes FF translates exactly.
TEST(VtbtoolForms, TheFormIsJudgedByReadingNotByTheFirstBytes) {
  TempDir dir;
  Bytes odd = pcBytes(sampleFile());
  odd[0] = 0;
  odd[1] = 0xFF;
  odd[8] = 0xFF;
  writeFile(dir / "ODD.VTB", odd);
  fs::create_directory(dir / "out");
  ToolRun run = vtbtool(dir.path, "convert --to mac -o out ODD.VTB");
  ASSERT_EQ(run.status, 0) << run.err;
  // The expected bytes come from the unaltered sample, so the three changed bytes must leave no
  // trace in the translation.
  EXPECT_EQ(readFile(dir / "out" / "ODD.VTB"), macBytes(sampleFile()));
  run = vtbtool(dir.path, "info ODD.VTB");
  EXPECT_NE(run.out.find("ODD.VTB: PC form"), std::string::npos) << run.out;
  // The file just made is already in the form asked for, so it is skipped and the status remains
  // 0.
  run = vtbtool(dir.path, "convert --to mac -o out2 out/ODD.VTB");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "vtbtool: out/ODD.VTB: already in Macintosh form; skipped\n0 converted, 1 skipped, 0 failed, 0 cases\n");
}

// A Mac value of exactly -1.0E36 is the PC form's marker: the conversion
// says how many values became missing that way, to a file and to standard
// output alike, and the output holds them as missing values.
TEST(VtbtoolConvert, DataValuesThatBecomeMissingAreCounted) {
  TempDir dir;
  FileDescription described = sampleFile();
  // The marker's exact bits replace the 52000.5 of the first case and the 1e300 of the third. The
  // sample's own missing value in the second case was missing before the translation, so the
  // notice must say 2, not 3.
  described.cases[0].numbers[1] = rawValue(pcMissingBits);
  described.cases[2].numbers[0] = rawValue(pcMissingBits);
  writeFile(dir / "m.vtb", macBytes(described));
  const std::string notice =
      "vtbtool: m.vtb: 2 data values are the PC form's missing-value marker once translated, and read as missing "
      "there\n";
  ToolRun run = vtbtool(dir.path, "convert -o out m.vtb");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, notice + "1 converted, 0 skipped, 0 failed, 3 cases\n");
  described.cases[0].numbers[1] = missingValue();
  described.cases[2].numbers[0] = missingValue();
  EXPECT_EQ(readFile(dir / "out" / "m.vtb"), pcBytes(described));
  run = vtbtool(dir.path, "convert -q -o - m.vtb > m.pc");
  // -q drops the summary line but not the notice, since the notice tells of changed data.
  EXPECT_EQ(run.err, notice);
}

// Standard output that cannot be written is an error of its own, found at
// the last flush at the latest.
TEST(VtbtoolOutput, AFullStandardOutputIsReported) {
  TempDir dir;
  FileDescription described = sampleFile();
  for (int i = 0; i < 2000; ++i) described.cases.push_back(described.cases[static_cast<std::size_t>(i % 3)]);
  writeFile(dir / "S.VTB", macBytes(described));
  for (const std::string arguments : {"--help", "info --help", "info S.VTB", "info --json S.VTB", "export S.VTB",
                                      "export --format tsv -o - S.VTB", "convert -o - S.VTB"}) {
    // Writes to /dev/full fail with "No space left on device", which stands in for a full disk.
    ToolRun run = vtbtool(dir.path, arguments, "/dev/full");
    EXPECT_EQ(run.status, 1) << arguments;
    // Text before the message, such as a summary, is cut off, and the message must be the last
    // thing reported. If it is absent, substr throws and the test fails.
    EXPECT_EQ(run.err.substr(run.err.find("vtbtool: standard")), "vtbtool: standard output: No space left on device\n")
        << arguments << ": " << run.err;
  }
  // A pipe closed early ends the run quietly by SIGPIPE; where SIGPIPE is
  // ignored, the failed write is reported. (A table far longer than a pipe holds.)
  for (int i = 0; i < 40000; ++i) described.cases.push_back(described.cases[static_cast<std::size_t>(i % 3)]);
  writeFile(dir / "S.VTB", macBytes(described));
  const std::string early = "cd '" + dir.str() + "' && '" VTBTOOL_PATH "' export S.VTB 2>quiet.err | head -c 1";
  // The status of a pipeline is that of its last command, here head, so 0 says nothing about the
  // tool. The empty quiet.err is the real check.
  EXPECT_EQ(std::system(("sh -c \"" + early + "\" >/dev/null").c_str()), 0);
  EXPECT_EQ(slurp(dir / "quiet.err"), "");
  // An ignored signal stays ignored in the programs a shell starts, so the tool sees a failed
  // write and lives to report it. Its status goes to a file because the pipeline only returns
  // head's. The backslash before $? keeps the outer shell from expanding it too early.
  const std::string ignored = "cd '" + dir.str() + "' && sh -c \"trap '' PIPE; '" VTBTOOL_PATH "' export S.VTB 2>'" +
                              (dir / "told.err").string() + "'; echo \\$? >'" + (dir / "status").string() +
                              "'\" | head -c 1 >/dev/null";
  EXPECT_EQ(std::system(ignored.c_str()), 0);
  EXPECT_EQ(slurp(dir / "told.err"),
            "0 exported, 0 skipped, 1 failed, 0 cases\nvtbtool: standard output: Broken pipe\n");
  EXPECT_EQ(slurp(dir / "status"), "1\n");
}

// A conversion to standard output is the bytes a file gets, through a pipe too.
TEST(VtbtoolOutput, AConversionToStandardOutputIsTheFilesBytes) {
  TempDir dir;
  FileDescription described = sampleFile();
  for (int i = 0; i < 5000; ++i) described.cases.push_back(described.cases[static_cast<std::size_t>(i % 3)]);
  writeFile(dir / "S.VTB", macBytes(described));
  ASSERT_EQ(vtbtool(dir.path, "convert -q -o file S.VTB").status, 0);
  // The helper pastes the target into the command as it stands, so the quotes around the path must
  // be supplied here.
  ToolRun run = vtbtool(dir.path, "convert -o - S.VTB", "'" + (dir / "direct.vtb").string() + "'");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "1 converted, 0 skipped, 0 failed, 5003 cases\n");
  EXPECT_EQ(readFile(dir / "direct.vtb"), pcBytes(described));
  const std::string piped = "cd '" + dir.str() + "' && '" VTBTOOL_PATH "' convert -q -o - S.VTB | cat > piped.vtb";
  ASSERT_EQ(std::system(piped.c_str()), 0);
  // The pipeline's status is cat's, so a failure of the tool itself would show only in this
  // comparison.
  EXPECT_EQ(readFile(dir / "piped.vtb"), readFile(dir / "file" / "S.VTB"));
  // Never onto its own source (appended to, as the shell opens it).
  run = vtbtool(dir.path, "convert -q -o - S.VTB", ">'" + (dir / "S.VTB").string() + "'");
  // The > at the start of the target joins the one the helper writes and makes >>. With a single >
  // the shell would have emptied S.VTB before the tool started, leaving no source to protect.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "vtbtool: S.VTB: the output would be the source itself; send standard output to another file\n");
  EXPECT_EQ(readFile(dir / "S.VTB"), macBytes(described));
}

}  // namespace
}  // namespace tramo::test
