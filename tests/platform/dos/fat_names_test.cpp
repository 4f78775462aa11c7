// A FAT volume's own short names, through the host seam: this machine's
// kernel has no vfat driver, so a host that answers VFAT_IOCTL_READDIR_BOTH
// as a FAT directory does stands in for the volume, over a real directory
// that holds the long names.
#include <gtest/gtest.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "dos_search.h"
#include "platform/dos/dos.h"
#include "platform/host/host.h"
#include "support/temp_dir.h"

namespace tramo {
namespace {

using test::Bytes;
using test::readFile;
using test::TempDir;
using test::writeFile;

// A FAT volume's directories: for each host directory in `volume`, the
// ioctl answers with its (short name, long name) pairs, one a call, then 0,
// and the next scan starts again; any other directory is no FAT directory.
// Creating a name in `takenShortNames` fails with EEXIST, as on a volume
// where it is another file's short name.
struct FatDirectoryHost : Host {
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> volume;
  std::set<std::string> takenShortNames;
  std::map<std::string, std::size_t> next;

  int directoryControl(int fd, unsigned long request, void* argument) override {
    std::error_code error;
    const std::string path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string();
    auto directory = volume.find(path);
    if (request != VFAT_IOCTL_READDIR_BOTH || directory == volume.end()) {
      errno = ENOTTY;
      return -1;
    }
    std::size_t& at = next[path];
    if (at == directory->second.size()) {
      at = 0;
      return 0;
    }
    auto* both = static_cast<__fat_dirent*>(argument);
    const auto& [shortName, longName] = directory->second[at++];
    std::memset(both, 0, 2 * sizeof(__fat_dirent));
    std::memcpy(both[0].d_name, shortName.data(), shortName.size());
    both[0].d_reclen = static_cast<unsigned short>(shortName.size());
    std::memcpy(both[1].d_name, longName.data(), longName.size());
    both[1].d_reclen = static_cast<unsigned short>(longName.size());
    return 1;
  }
  int openAt(int directoryFd, const char* name, int flags, mode_t mode) override {
    if ((flags & O_CREAT) && takenShortNames.count(name)) {
      errno = EEXIST;
      return -1;
    }
    return Host::openAt(directoryFd, name, flags, mode);
  }
};

// The volume numbers long names in the order they were made, lowest free
// number first: the second file made is ~1 when the first was removed.
TEST(FatNames, TheVolumesShortNamesAreTheNamesShownAndTyped) {
  TempDir dir;
  writeFile(dir / "abcdefghij.vtb", {1});
  writeFile(dir / "abcdefghik.vtb", {2});
  writeFile(dir / "plain.vtb", {3});
  FatDirectoryHost fat;
  fat.volume[dir.str()] = {
      {"ABCDEF~2.VTB", "abcdefghij.vtb"}, {"ABCDEF~1.VTB", "abcdefghik.vtb"}, {"PLAIN.VTB", "plain.vtb"}};
  Dos dos = makeDos(dir.str());
  useHost(dos, fat);
  EXPECT_EQ(search(dos, "*.VTB"), (std::vector<std::string>{"ABCDEF~1.VTB", "ABCDEF~2.VTB", "PLAIN.VTB"}));
  DosFile file;
  std::uint8_t byte = 0;
  openExisting(dos, file, "abcdef~1.vtb");
  readBytes(dos, file, &byte, 1);
  EXPECT_EQ(ioResult(dos), 0);
  EXPECT_EQ(byte, 2) << "ABCDEF~1.VTB is the volume's name of abcdefghik.vtb";
  closeFile(dos, file);
  // A name not yet there is shown as the volume would name it.
  auto here = openDirectoryHandle(dos, ".");
  ASSERT_TRUE(here);
  EXPECT_EQ(dosNameIn(dos, *here, "abcdefghxy.vtb"), "ABCDEF~3.VTB");

  // Where the directory does not answer, the program's own aliases.
  FatDirectoryHost other;
  Dos plain = makeDos(dir.str());
  useHost(plain, other);
  std::vector<std::string> aliases{aliasOf("abcdefghij.vtb"), aliasOf("abcdefghik.vtb"), "PLAIN.VTB"};
  std::sort(aliases.begin(), aliases.end());
  EXPECT_EQ(search(plain, "*.VTB"), aliases);
}

// A create under a name that is another file's short name on the volume is
// refused for what it is, the name taken, not as a full disk; the other
// file is left as it was.
TEST(FatNames, ACreateUnderATakenNameIsRefusedAsSuch) {
  TempDir dir;
  std::filesystem::create_directory(dir / "OUT");
  writeFile(dir / "OUT" / "abcdefghij.vtb", {7});
  FatDirectoryHost fat;
  fat.volume[(dir / "OUT").string()] = {{"ABCDEF~1.VTB", "abcdefghij.vtb"}};
  fat.takenShortNames = {"ABCDEF~1.VTB"};
  Dos dos = makeDos(dir.str());
  useHost(dos, fat);
  EntryBinding destination;
  destination.directory = openDirectoryHandle(dos, "OUT");
  ASSERT_TRUE(destination.directory);
  destination.hostName = "ABCDEF~1.VTB";
  destination.isDestination = true;
  bindName(dos, "C:\\OUT\\ABCDEF~1.VTB", destination);
  DosFile file;
  createFile(dos, file, "C:\\OUT\\ABCDEF~1.VTB");
  EXPECT_EQ(ioResult(dos), dosAccessDenied);
  EXPECT_EQ(boundEntry(dos, "C:\\OUT\\ABCDEF~1.VTB")->refusal, Refusal::nameTaken);
  EXPECT_EQ(readFile(dir / "OUT" / "abcdefghij.vtb"), (Bytes{7}));
}

}  // namespace
}  // namespace tramo
