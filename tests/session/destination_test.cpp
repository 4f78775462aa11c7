/*
 * Runs the dialogue that asks for the destination drive and directory with scripted keys, and
 * checks the screens, the settings and the directories made on the host. A test queues its keys
 * first, then calls select(). nextKey(), taken before a key is added, marks the wait for that key,
 * and screenAt() later gives the screen as it was then. The temporary directory serves as the root
 * of drive C. The last tests call the name check, the drive test and the directory making
 * directly.
 */
#include "session/destination.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "session/session_fixture.h"

namespace tramo::test {
namespace {

// The DOS path of a host directory as drive Z:, the host's root, shows it.
std::string onDriveZ(const std::filesystem::path& hostDirectory) {
  std::string dosPath;
  std::filesystem::path walked = "/";
  // Resolves symbolic links first, then goes down from the root, looking up each part in the DOS
  // listing of its parent; walked therefore moves on only after the lookup.
  for (const auto& part : std::filesystem::canonical(hostDirectory).relative_path()) {
    for (const DirectoryEntry& entry : listDosDirectory(walked.string()))
      if (entry.hostName == part.string()) dosPath += "\\" + entry.dosName;
    walked /= part;
  }
  return dosPath;
}

struct DestinationTest : SessionTest {
  TransferSettings settings;
  // Starts as true, so a false after select() shows that the dialogue set it.
  bool startOver = true;

  void select() { selectDestination(console, dos, settings, startOver); }
  // The answers that end the dialogue: drive C, directory \OUT.
  void thenAcceptable() {
    // After a refusal the dialogue starts again at the drive, so both answers are needed.
    add(asked('C'));
    add(typedLine("\\OUT"));
  }
};

TEST_F(DestinationTest, AsksDriveAndDirectoryAndMakesTheDirectory) {
  add(asked('c'));
  std::size_t directoryKey = nextKey();
  add(typedLine("\\out"));

  select();

  EXPECT_FALSE(startOver);
  EXPECT_EQ(settings.destinationDrive, 'C');
  EXPECT_EQ(settings.destinationDirectory, "\\OUT");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "OUT"));
  EXPECT_EQ(console.windowLeft, 1);
  EXPECT_EQ(console.windowBottom, 25);
  const ScreenShot& shot = screenAt(directoryKey);
  // The frame is drawn in double-line characters of the DOS code page: two blanks, a corner, 74
  // bars and a corner, which puts it in columns 3 to 78.
  EXPECT_EQ(shot.row(3), "  \xC9" + std::string(74, '\xCD') + "\xBB");
  EXPECT_EQ(at(shot, 7, 5, 47), "Which drive do you want the files written to?  ");
  EXPECT_EQ(at(shot, 7, 6, 38), "Enter drive (or Esc to start over): C ");
  EXPECT_EQ(at(shot, 7, 7, 38), "Enter directory (Default=\\XFERFILE):  ");
  EXPECT_EQ(shot.row(22), "  \xC8" + std::string(74, '\xCD') + "\xBC");
}

TEST_F(DestinationTest, EmptyDirectoryGivesTheDefault) {
  for (std::string typed : {"", "\\xferfile"}) {
    startAfresh();
    // An earlier choice is in place, so an empty answer has to mean the default and not the old
    // value.
    settings.destinationDirectory = "\\OLD";
    add(asked('C'));
    add(typedLine(typed));
    select();
    EXPECT_EQ(settings.destinationDirectory, "\\XFERFILE");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "XFERFILE"));
  }
}

// Esc is echoed as character 1B, and the dialogue ends there: the directory is not asked for and
// nothing is made on the disk.
TEST_F(DestinationTest, EscAtTheDrivePromptStartsOver) {
  add(asked(keyEsc));

  select();

  EXPECT_TRUE(startOver);
  EXPECT_TRUE(input.exhausted());
  EXPECT_EQ(console.windowRight, 80);
  ScreenShot shot = shoot(console);
  EXPECT_EQ(at(shot, 7, 6, 38), "Enter drive (or Esc to start over): \x1B ");
  EXPECT_EQ(at(shot, 7, 7, 40), std::string(40, ' '));  // no directory prompt
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

// A key counts as a drive letter if that drive can be used, in either case. F9 arrives as 0 and
// then scan code 43 hex, which is the letter C, so it selects drive C.
TEST_F(DestinationTest, DriveKeysAreTestedAsDrives) {
  struct Case {
    std::vector<ScriptKey> keys;
    bool valid;
    char drive;  // when valid
  };
  const std::vector<Case> cases = {
      {{asked('Q')}, false, 0},           {{asked('1')}, false, 0},  {{asked('.')}, false, 0},
      {{asked(keyEnter)}, false, 0},      {{asked('c')}, true, 'C'}, {{asked('Z')}, true, 'Z'},
      {{asked(0), key(0x43)}, true, 'C'},  // F9: its scan code reads as C
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drive);
    startAfresh();
    makeHostDirectory("DATA");
    ASSERT_EQ(changeDirectory(dos, "\\DATA"), 0);
    add(c.keys);
    std::size_t afterDrive = nextKey();
    if (c.valid) {
      add(typedLine("\\OUT"));
    } else {
      // One key dismisses the message, then a full set of answers lets the dialogue end. That is
      // why an invalid key still leaves drive C in the settings.
      add(asked(' '));
      thenAcceptable();
    }

    select();

    EXPECT_TRUE(input.exhausted());
    EXPECT_FALSE(startOver);
    EXPECT_EQ(settings.destinationDrive, c.valid ? c.drive : 'C');
    EXPECT_EQ(currentDirectory(dos, 0), "C:\\DATA");  // the test leaves it as it was
    const ScreenShot& shot = screenAt(afterDrive);
    if (c.valid) {
      EXPECT_EQ(at(shot, 7, 7, 37), "Enter directory (Default=\\XFERFILE): ");
    } else {
      EXPECT_EQ(at(shot, 7, 7, 42), "You have chosen a drive which is invalid. ");
      EXPECT_EQ(at(shot, 7, 8, 33), "Press any key to choose again... ");
    }
  }
}

// The comparison has to be by the directory itself and not by its text: relative paths, a link and
// another drive all lead to \DATA here, and each is refused.
TEST_F(DestinationTest, TheCurrentDirectoryIsRefusedByAnyName) {
  struct Case {
    std::string label;
    char drive;
    std::string typed;  // empty: the directory as drive Z: shows it
  };
  const std::vector<Case> cases = {
      {"its own text", 'C', "\\DATA"},
      {"lower case", 'C', "\\data"},
      {"the current directory", 'C', "."},
      {"back to itself from its parent", 'C', "..\\DATA"},
      {"a trailing backslash", 'C', "\\DATA\\"},
      {"a symbolic link to it", 'C', "\\LINK"},
      {"the host's view through drive Z", 'Z', ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    startAfresh();
    makeHostDirectory("DATA");
    std::filesystem::create_directory_symlink(dir / "DATA", dir / "LINK");
    ASSERT_EQ(changeDirectory(dos, "\\DATA"), 0);
    add(asked(c.drive));
    add(typedLine(c.typed.empty() ? onDriveZ(dir / "DATA") : c.typed));
    std::size_t refusalKey = nextKey();
    add(asked(' '));
    thenAcceptable();

    select();

    EXPECT_TRUE(input.exhausted());
    EXPECT_EQ(settings.destinationDirectory, "\\OUT");
    const ScreenShot& shot = screenAt(refusalKey);
    // A long path typed for drive Z: (the temporary directory's) takes more
    // than one row: the refusal follows it.
    int row = 8;
    while (row < 20 && at(shot, 7, row, 28) != "You cannot transfer files to") ++row;
    // If the loop above found no refusal, row is 20 and this check fails.
    EXPECT_EQ(at(shot, 7, row, 55), "You cannot transfer files to the current subdirectory. ");
    EXPECT_EQ(at(shot, 7, row + 1, 29), "Press any key to continue... ");
    EXPECT_TRUE(std::filesystem::is_directory(dir / "OUT"));
  }
}

// The root is accepted here because \DATA is current, whether typed as "\" or "..". The settings
// keep the text as typed, not the path it leads to.
TEST_F(DestinationTest, OtherDirectoriesAreAcceptedAndMade) {
  struct Case {
    std::string current;
    std::string typed;
    std::string made;  // host path, relative to drive C's root
  };
  const std::vector<Case> cases = {
      {"\\DATA", "\\OUT", "OUT"}, {"\\DATA", "OUT", "DATA/OUT"},  // relative: inside the current directory
      {"\\DATA", "\\", ""},       {"\\DATA", "..", ""},          {"\\", "\\DATA\\NEW", "DATA/NEW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current + " " + c.typed);
    startAfresh();
    makeHostDirectory("DATA");
    ASSERT_EQ(changeDirectory(dos, c.current), 0);
    add(asked('C'));
    add(typedLine(c.typed));

    select();

    EXPECT_TRUE(input.exhausted());
    EXPECT_EQ(settings.destinationDirectory, c.typed);
    EXPECT_TRUE(std::filesystem::is_directory(dir / c.made));
  }
}

// No directory was changed to, so the root is the current one and is refused like any other.
TEST_F(DestinationTest, TheRootIsRefusedWhenItIsCurrent) {
  add(asked('C'));
  add(typedLine("\\"));
  std::size_t refusalKey = nextKey();
  add(asked(' '));
  thenAcceptable();

  select();

  EXPECT_EQ(at(screenAt(refusalKey), 7, 8, 54), "You cannot transfer files to the current subdirectory.");
}

// The dot is the fourth character, where the name check no longer allows one. The user is told
// that making failed, but no directory appears.
TEST_F(DestinationTest, ADirectoryWithCharactersNotAllowedIsRefusedBeforeItIsMade) {
  add(asked('C'));
  add(typedLine("\\my.dir"));
  std::size_t refusalKey = nextKey();
  add(asked(' '));
  thenAcceptable();

  select();

  const ScreenShot& shot = screenAt(refusalKey);
  EXPECT_EQ(at(shot, 7, 7, 45), "Enter directory (Default=\\XFERFILE): \\my.dir ");
  EXPECT_EQ(at(shot, 7, 8, 43), "Error making directory. Must choose again. ");
  EXPECT_EQ(at(shot, 7, 9, 29), "Press any key to continue... ");
  EXPECT_FALSE(exists("MY.DIR"));
  EXPECT_EQ(settings.destinationDirectory, "\\OUT");
}

// The first two characters are free, which lets "..", "A." and "C:" through, while "\X:" fails on
// its third. Lower case fails as well, so the dialogue can accept "\out" only because it is in
// capitals by the time it is checked.
TEST(DirectoryNameTest, AllowsDigitsUpperCaseLettersAndBackslashFromTheThirdCharacter) {
  struct Case {
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"\\XFERFILE", true}, {"\\DATA\\1996", true}, {"", true},         {"\\", true},
      {"..", true},         {"..\\OUT", true},      {".\\OUT", true},   {"A.", true},
      {"\\MY.DIR", false},  {"\\A B", false},       {"\\ABC-1", false}, {"\\abc", false},
      {"\\A_B", false},     {"..\\.", false},       {"C:\\X", true},    {"\\X:", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isDirectoryNameValid(c.text), c.valid) << c.text;
}

TEST_F(SessionTest, DriveTestLeavesTheDefaultDriveAndItsDirectory) {
  makeHostDirectory("DATA");
  ASSERT_EQ(changeDirectory(dos, "\\DATA"), 0);
  EXPECT_TRUE(isDriveValid(dos, 'C'));
  EXPECT_TRUE(isDriveValid(dos, 'Z'));
  EXPECT_FALSE(isDriveValid(dos, 'Q'));
  EXPECT_FALSE(isDriveValid(dos, '3'));
  EXPECT_EQ(currentDirectory(dos, 0), "C:\\DATA");
  // Drives are numbered from 1 for A, with 0 for the default drive, so Z is 26.
  EXPECT_EQ(currentDirectory(dos, 'Z' - 'A' + 1), "Z:\\");  // the tested drive is now at its root
  EXPECT_EQ(ioResult(dos), 0);
}

// The second call meets a directory that exists, the third a missing parent. Neither may leave an
// error pending, since the next ioResult would report it for some other operation.
TEST_F(SessionTest, MakingAnExistingDirectoryIsNoError) {
  makeDestinationDirectory(dos, "C:\\OUT");
  EXPECT_TRUE(exists("OUT"));
  makeDestinationDirectory(dos, "C:\\OUT");
  makeDestinationDirectory(dos, "C:\\MISSING\\OUT");
  EXPECT_EQ(ioResult(dos), 0);  // every outcome was read
  EXPECT_FALSE(exists("MISSING"));
}

// Testing the current drive goes back to the current directory itself,
// also when its name is longer than a destination directory may be.
TEST(DriveTest, GoesBackToACurrentDirectoryOfAnyLength) {
  TempDir dir;
  // Six levels of a backslash and 8 letters make 54 characters, 56 with "C:", which is well over
  // the 45 checked below.
  std::filesystem::create_directories(dir / "AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/FFFFFFFF");
  Dos dos = makeDos(dir.str());
  ASSERT_EQ(changeDirectory(dos, "\\AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF"), 0);
  const std::string before = currentDirectory(dos);
  ASSERT_GT(before.size(), 45u);
  EXPECT_TRUE(isDriveValid(dos, 'C'));
  // A failed drive test must also come back to the long directory.
  EXPECT_FALSE(isDriveValid(dos, 'Q'));
  EXPECT_EQ(currentDirectory(dos), before);
}

}  // namespace
}  // namespace tramo::test
