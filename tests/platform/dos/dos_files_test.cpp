// The DOS view's files, drives and directories: bound names, streams, error codes, faults.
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

// A long name's alias comes from the name itself: files that appear or go
// beside it never change it, and the same directory listed twice gives the
// same names. Names that clash still get names of their own.
// A typed name is found among the DOS names the listing shows: with DATA/
// and data/ both there, "data" and "\\DATA" are the same directory (the one
// shown as DATA), and the other is reached by its alias only. A trailing
// period names what the name without it names.
// A bound name opens only the entry it was bound to: a source that another
// file replaced is not opened; a destination is created without following a
// link, compared with the sources before it is emptied, and removed only
// while it is still the file that was created.
TEST(DosFiles, BoundNamesWorkOnTheirEntryOnly) {
  TempDir dir;
  fs::create_directories(dir / "OUT");
  writeFile(dir / "SRC.VTB", {1, 2, 3});
  writeFile(dir / "OTHER.VTB", {4});
  Dos dos = makeDos(dir.str());
  auto here = openDirectoryHandle(dos, ".");
  auto out = openDirectoryHandle(dos, "OUT");
  ASSERT_TRUE(here && out);
  auto facts = bindEntry(dos, here, "src.vtb");
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->size, 3);
  EXPECT_TRUE(facts->isOrdinary);
  bindName(dos, "SRC.VTB", facts->binding);

  // Replaced: the name is there, the file is another.
  fs::rename(dir / "SRC.VTB", dir / "KEPT.VTB");
  fs::copy_file(dir / "OTHER.VTB", dir / "SRC.VTB");
  EXPECT_EQ(entryState(*boundEntry(dos, "SRC.VTB")), EntryState::replaced);
  DosFile file;
  openExisting(dos, file, "SRC.VTB");
  EXPECT_EQ(ioResult(dos), dosFileNotFound);
  fs::remove(dir / "SRC.VTB");
  fs::rename(dir / "KEPT.VTB", dir / "SRC.VTB");  // renamed back: the same file again
  EXPECT_EQ(entryState(*boundEntry(dos, "SRC.VTB")), EntryState::same);
  openExisting(dos, file, "SRC.VTB");
  ASSERT_EQ(ioResult(dos), 0);
  EXPECT_TRUE(file.readOnly);  // a source is never opened for writing
  closeFile(dos, file);

  EntryBinding destination;
  destination.directory = out;
  destination.hostName = "long destination name.vtb";
  destination.isDestination = true;
  destination.forbidden = {*facts->binding.identity};
  auto tryCreate = [&](const std::function<void()>& prepare) {
    prepare();
    bindName(dos, "C:\\OUT\\X", destination);
    createFile(dos, file, "C:\\OUT\\X");
    int code = ioResult(dos);
    Refusal refusal = boundEntry(dos, "C:\\OUT\\X")->refusal;
    if (code == 0) closeFile(dos, file);
    removeFile(dos, "C:\\OUT\\X");
    (void)ioResult(dos);
    return std::pair{code, refusal};
  };
  const fs::path target = dir / "OUT" / "long destination name.vtb";
  EXPECT_EQ(tryCreate([&] { fs::create_hard_link(dir / "SRC.VTB", target); }),
            (std::pair{dosAccessDenied, Refusal::isSource}));
  EXPECT_EQ(readFile(dir / "SRC.VTB"), (Bytes{1, 2, 3}));
  fs::remove(target);
  EXPECT_EQ(tryCreate([&] { fs::create_symlink("../OTHER.VTB", target); }),
            (std::pair{dosPathNotFound, Refusal::symbolicLink}));
  EXPECT_EQ(readFile(dir / "OTHER.VTB"), (Bytes{4}));
  EXPECT_TRUE(fs::is_symlink(target));  // not removed: it is not what was created
  fs::remove(target);
  ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
  EXPECT_EQ(tryCreate([] {}), (std::pair{dosAccessDenied, Refusal::notOrdinary}));
  EXPECT_TRUE(fs::is_fifo(target));
  fs::remove(target);
  EXPECT_EQ(tryCreate([] {}), (std::pair{0, Refusal::none}));
  EXPECT_FALSE(fs::exists(target));  // created, then removed as the file it was
  EXPECT_EQ(readFile(dir / "SRC.VTB"), (Bytes{1, 2, 3}));
}

TEST(DosDrives, EachDriveKeepsItsCurrentDirectoryAndNoneClimbsAboveItsRoot) {
  TempDir dir;
  fs::create_directories(dir / "projects" / "survey");
  Dos dos = makeDos(dir.str());
  EXPECT_EQ(currentDirectory(dos), "C:\\");
  EXPECT_EQ(changeDirectory(dos, "..\\..\\.."), 0);
  EXPECT_EQ(currentDirectory(dos), "C:\\");
  EXPECT_EQ(changeDirectory(dos, "Projects\\SURVEY"), 0);
  EXPECT_EQ(currentDirectory(dos), "C:\\PROJECTS\\SURVEY");
  EXPECT_EQ(changeDirectory(dos, ".."), 0);
  EXPECT_EQ(currentDirectory(dos), "C:\\PROJECTS");

  EXPECT_EQ(changeDirectory(dos, "Z:\\tmp"), 0);
  EXPECT_EQ(currentDirectory(dos), "Z:\\TMP");
  EXPECT_EQ(changeDirectory(dos, "C:"), 0);  // back to C with its own directory
  EXPECT_EQ(currentDirectory(dos), "C:\\PROJECTS");
  EXPECT_EQ(changeDirectory(dos, "Z:"), 0);
  EXPECT_EQ(currentDirectory(dos), "Z:\\TMP");
  EXPECT_EQ(changeDirectory(dos, "\\"), 0);
  EXPECT_EQ(currentDirectory(dos), "Z:\\");

  // A letter that names no drive is ignored; a path on it fails.
  EXPECT_EQ(changeDirectory(dos, "Q:"), 0);
  EXPECT_EQ(currentDirectory(dos), "Z:\\");
  EXPECT_NE(changeDirectory(dos, "Q:\\X"), 0);
  EXPECT_EQ(changeDirectory(dos, ""), 0);
  EXPECT_EQ(changeDirectory(dos, "C:\\NOWHERE"), dosPathNotFound);
  EXPECT_EQ(currentDirectory(dos), "C:\\PROJECTS");  // the drive changed before the directory failed
  EXPECT_EQ(ioResult(dos), dosPathNotFound);
  EXPECT_EQ(ioResult(dos), 0);  // reading resets it
}

TEST(DosDirectories, MakeDirectoryUsesTheDosNameAndReportsWhatFails) {
  TempDir dir;
  Dos dos = makeDos(dir.str());
  EXPECT_EQ(makeDirectory(dos, "C:\\xferfile"), 0);
  EXPECT_TRUE(fs::is_directory(dir / "XFERFILE"));
  EXPECT_EQ(makeDirectory(dos, "C:\\XFERFILE"), dosAccessDenied);
  EXPECT_EQ(makeDirectory(dos, "C:\\MISSING\\INNER"), dosPathNotFound);
  writeFile(dir / "PLAIN", {1});
  EXPECT_EQ(makeDirectory(dos, "PLAIN"), dosAccessDenied);
  EXPECT_EQ(ioResult(dos), dosAccessDenied);
}

// Removing takes the name away, never what a link leads to, and never a
// directory. Existence by lookup sees what opening would, but needs no handle.
TEST(DosFiles, RemoveAndLookupTakeNamesAsTheyAre) {
  TempDir dir;
  Dos dos = makeDos(dir.str());
  writeFile(dir / "A.DAT", {1});
  writeFile(dir / "long name.dat", {2});
  writeFile(dir / "TARGET.DAT", {3});
  fs::create_symlink(dir / "TARGET.DAT", dir / "LINK.DAT");
  fs::create_directory(dir / "SUB");
  struct Case {
    std::string name;
    bool exists;
    int removed;  // the outcome of removing it
  };
  const Case cases[] = {
      {"A.DAT", true, 0},
      {aliasOf("long name.dat"), true, 0},
      {"LINK.DAT", true, 0},
      {"SUB", false, dosAccessDenied},
      {"NONE.DAT", false, dosFileNotFound},
      {"NONE\\A.DAT", false, dosPathNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fileEntryExists(dos, c.name), c.exists) << c.name;
    removeFile(dos, c.name);
    EXPECT_EQ(ioResult(dos), c.removed) << c.name;
    EXPECT_FALSE(fileEntryExists(dos, c.name)) << c.name;
  }
  EXPECT_EQ(readFile(dir / "TARGET.DAT"), Bytes{3});
  EXPECT_TRUE(fs::is_directory(dir / "SUB"));
  EXPECT_FALSE(fs::exists(dir / "long name.dat"));
}

TEST(DosFiles, BufferedStreamsKeepPositionsSizesAndBytesExact) {
  TempDir dir;
  Dos dos = makeDos(dir.str());
  DosFile file;
  createFile(dos, file, "out.dat");
  ASSERT_EQ(ioResult(dos), 0);
  EXPECT_TRUE(fs::exists(dir / "OUT.DAT"));  // created under its DOS name
  Bytes expected;
  // Many small writes across several buffer lengths, then an overwrite in the middle.
  for (std::uint32_t i = 0; i < 200000; ++i) {
    std::uint8_t value[3] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 7};
    writeBytes(dos, file, value, sizeof value);
    expected.insert(expected.end(), value, value + 3);
  }
  EXPECT_EQ(ioResult(dos), 0);
  EXPECT_EQ(filePosition(dos, file), 600000);
  EXPECT_EQ(fileSize(dos, file), 600000);
  seekTo(dos, file, 5);
  writeBytes(dos, file, "\xAA\xBB", 2);
  expected[5] = 0xAA;
  expected[6] = 0xBB;
  std::uint8_t back[4];
  readBytes(dos, file, back, 4);
  EXPECT_EQ(ioResult(dos), 0);
  EXPECT_EQ(Bytes(back, back + 4), Bytes(expected.begin() + 7, expected.begin() + 11));
  closeFile(dos, file);
  EXPECT_EQ(ioResult(dos), 0);
  EXPECT_EQ(readFile(dir / "OUT.DAT"), expected);

  // Reading it back in odd pieces; a short read reports 100 without a count
  // variable and the count with one.
  openExisting(dos, file, "OUT.DAT");
  std::vector<std::uint8_t> piece(4097);
  Bytes seen;
  std::size_t actual = 0;
  do {
    readBytes(dos, file, piece.data(), piece.size(), &actual);
    EXPECT_EQ(ioResult(dos), 0);
    seen.insert(seen.end(), piece.begin(), piece.begin() + static_cast<long>(actual));
  } while (actual == piece.size());
  EXPECT_EQ(seen, expected);
  seekTo(dos, file, 599998);
  readBytes(dos, file, back, 4);
  EXPECT_EQ(ioResult(dos), dosReadError);
  seekTo(dos, file, 700000);  // past the end is allowed
  EXPECT_EQ(ioResult(dos), 0);
  EXPECT_EQ(filePosition(dos, file), 700000);
}

TEST(DosFiles, ErrorCodes) {
  TempDir dir;
  fs::create_directory(dir / "SUB");
  Dos dos = makeDos(dir.str());
  DosFile file;
  openExisting(dos, file, "MISSING.VTB");
  EXPECT_EQ(ioResult(dos), dosFileNotFound);
  openExisting(dos, file, "NOWHERE\\MISSING.VTB");
  EXPECT_EQ(ioResult(dos), dosPathNotFound);
  openExisting(dos, file, "SUB");
  EXPECT_EQ(ioResult(dos), dosAccessDenied);
  createFile(dos, file, "SUB");
  EXPECT_EQ(ioResult(dos), dosAccessDenied);
  createFile(dos, file, "NOWHERE\\NEW.VTB");
  EXPECT_EQ(ioResult(dos), dosPathNotFound);
  std::uint8_t byte = 0;
  readBytes(dos, file, &byte, 1);
  EXPECT_EQ(ioResult(dos), dosFileNotOpen);
  closeFile(dos, file);
  EXPECT_EQ(ioResult(dos), dosFileNotOpen);
}

TEST(DosFiles, FaultSeamFailsTheChosenCallWithTheMappedCode) {
  struct Case {
    DosOp op;
    int hostError;
    int code;
  } cases[] = {
      {DosOp::open, ENOENT, dosFileNotFound}, {DosOp::open, EMFILE, dosTooManyOpenFiles},
      {DosOp::open, EACCES, dosAccessDenied}, {DosOp::write, ENOSPC, dosWriteError},
      {DosOp::write, EIO, dosWriteError},     {DosOp::read, EIO, dosReadError},
      {DosOp::close, ENOSPC, dosWriteError},  {DosOp::create, EMFILE, dosTooManyOpenFiles},
  };
  TempDir dir;
  writeFile(dir / "A.DAT", {1, 2, 3, 4});
  for (const auto& c : cases) {
    FaultInjectingHost faults;  // declared first: it outlives the DOS view on it
    Dos dos = makeDos(dir.str());
    useHost(dos, faults);
    faults.plan = {.armed = true, .op = c.op, .callIndex = 0, .hostError = c.hostError};
    DosFile file;
    if (c.op == DosOp::create) {
      createFile(dos, file, "B.DAT");
      EXPECT_EQ(ioResult(dos), c.code);
      continue;
    }
    openExisting(dos, file, "A.DAT");
    if (c.op == DosOp::open) {
      EXPECT_EQ(ioResult(dos), c.code);
      continue;
    }
    ASSERT_EQ(ioResult(dos), 0);
    std::uint8_t bytes[2] = {9, 9};
    if (c.op == DosOp::read) readBytes(dos, file, bytes, 2);
    if (c.op == DosOp::write) writeBytes(dos, file, bytes, 2);
    if (c.op == DosOp::close) closeFile(dos, file);
    EXPECT_EQ(ioResult(dos), c.code) << static_cast<int>(c.op) << " " << c.hostError;
    EXPECT_FALSE(faults.plan.armed);  // it fires once
  }
  // A short write moves part of the bytes: an error without a count variable.
  FaultInjectingHost faults;  // declared first: it outlives the DOS view on it
  Dos dos = makeDos(dir.str());
  useHost(dos, faults);
  DosFile file;
  createFile(dos, file, "C.DAT");
  faults.plan = {.armed = true, .op = DosOp::write, .callIndex = 1, .shortTransfer = true, .shortCount = 1};
  writeBytes(dos, file, "ab", 2);
  EXPECT_EQ(ioResult(dos), 0);
  writeBytes(dos, file, "cd", 2);
  EXPECT_EQ(ioResult(dos), dosWriteError);
  closeFile(dos, file);
  EXPECT_EQ(readFile(dir / "C.DAT"), (Bytes{'a', 'b', 'c'}));
}

TEST(DosFiles, TruncateKeepsBufferedBytesBeforeTheCutAndNeverGrows) {
  TempDir dir;
  Dos dos = makeDos(dir.str());
  DosFile file;
  createFile(dos, file, "T.DAT");
  writeBytes(dos, file, "0123456789", 10);
  truncateFile(dos, file, 6);
  EXPECT_EQ(ioResult(dos), 0);
  EXPECT_EQ(filePosition(dos, file), 6);
  truncateFile(dos, file, 100);
  EXPECT_EQ(fileSize(dos, file), 6);
  // Bytes read before a cut are not read again after it.
  seekTo(dos, file, 0);
  std::uint8_t first[2];
  readBytes(dos, file, first, 2);
  truncateFile(dos, file, 4);
  std::size_t actual = 9;
  readBytes(dos, file, first, 2, &actual);
  EXPECT_EQ(actual, 0u);
  closeFile(dos, file);
  EXPECT_EQ(readFile(dir / "T.DAT"), (Bytes{'0', '1', '2', '3'}));
}

// Files on write-protected media are good sources: they open for reading,
// and only a write through them is refused.
TEST(DosFiles, WriteProtectedFileOpensForReading) {
  TempDir dir;
  fs::create_directory(dir / "src");
  fs::create_directory(dir / "ro");
  writeFile(dir / "src" / "A.VTB", {1, 2, 3});
  if (::mount((dir / "src").c_str(), (dir / "ro").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount here (" << std::strerror(errno) << ")";
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount(path.c_str()); }
  } unmount{(dir / "ro").string()};
  ASSERT_EQ(::mount(nullptr, (dir / "ro").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
  Dos dos = makeDos(dir.str());
  DosFile file;
  openExisting(dos, file, "RO\\A.VTB");
  ASSERT_EQ(ioResult(dos), 0);
  std::uint8_t bytes[3];
  readBytes(dos, file, bytes, 3);
  EXPECT_EQ(ioResult(dos), 0);
  EXPECT_EQ(Bytes(bytes, bytes + 3), (Bytes{1, 2, 3}));
  writeBytes(dos, file, bytes, 1);
  EXPECT_EQ(ioResult(dos), dosAccessDenied);
  closeFile(dos, file);
  EXPECT_EQ(ioResult(dos), 0);
}

TEST(DosFiles, IdentityFollowsLinksAndAliases) {
  TempDir dir;
  fs::create_directory(dir / "DATA");
  writeFile(dir / "DATA" / "long file name.vtb", {1});
  fs::create_hard_link(dir / "DATA" / "long file name.vtb", dir / "HARD.VTB");
  fs::create_directory_symlink(dir / "DATA", dir / "LINK");
  Dos dos = makeDos(dir.str());
  EXPECT_TRUE(sameHostObject(dos, "DATA\\" + aliasOf("long file name.vtb"), "HARD.VTB"));
  EXPECT_TRUE(sameHostObject(dos, "C:\\LINK", "data"));
  EXPECT_FALSE(sameHostObject(dos, "C:\\LINK", "C:\\"));
  EXPECT_FALSE(sameHostObject(dos, "MISSING", "MISSING"));
}

// A host path given to the DOS layer names exactly that file, whatever
// appears beside it later; a typed name is a DOS name, so "a.vtb" is the
// file that shows as A.VTB, never the host file spelt so.
// Names typed at a prompt are code page 437: the host names made from them
// are their UTF-8 form, upper case where code page 437 has the letter, and
// the typed name finds them again.

}  // namespace
}  // namespace tramo
