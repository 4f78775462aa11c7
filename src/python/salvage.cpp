// salvage: a damaged or wrapped system file's intact cases into a valid
// system file in a directory, as vtbtool salvage does; the report as JSON
// for vortab_api.py to load.
#include "salvage/salvage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/publication/path_publication.h"
#include "python/vortab_internal.h"

namespace tramo::python {

namespace {

// A regular file open and mapped for reading.
struct MappedSource {
  int fd = -1;
  // MAP_FAILED, not null, marks the absence of a mapping, as mmap itself reports it; the
  // destructor and bytes() both test for it.
  void* map = MAP_FAILED;
  std::int64_t size = 0;
  mode_t mode = 0;
  MappedSource() = default;
  // A copy would unmap and close the same resources a second time.
  MappedSource(const MappedSource&) = delete;
  MappedSource& operator=(const MappedSource&) = delete;
  ~MappedSource() {
    if (map != MAP_FAILED) ::munmap(map, static_cast<std::size_t>(size));
    if (fd >= 0) ::close(fd);
  }
  const std::uint8_t* bytes() const { return map == MAP_FAILED ? nullptr : static_cast<const std::uint8_t*>(map); }
};

// Each resource is stored in `source` as soon as it is obtained, so its destructor releases it
// when a later step raises.
void openMapped(const std::string& path, MappedSource& source) {
  source.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (source.fd < 0) raiseHostError(errno, path);
  struct stat status {};
  if (::fstat(source.fd, &status) != 0) raiseHostError(errno, path);
  // Opening a directory read-only succeeds, so it has to be caught here; it becomes an OSError,
  // other non-regular files an InvalidFile.
  if (S_ISDIR(status.st_mode)) raiseHostError(EISDIR, path);
  if (!S_ISREG(status.st_mode)) raiseInvalid(path, "is not a regular file");
  source.size = status.st_size;
  source.mode = status.st_mode;
  // mmap refuses a length of zero. An empty file stays unmapped, and bytes() gives null with size
  // 0.
  if (source.size == 0) return;
  source.map = ::mmap(nullptr, static_cast<std::size_t>(source.size), PROT_READ, MAP_PRIVATE, source.fd, 0);
  if (source.map == MAP_FAILED) raiseHostError(errno, path);
}

}  // namespace

std::string salvageFile(const py::object& sourcePath, const py::object& directoryPath, const py::object& to,
                        bool overwrite) {
  const std::string source = pathText(sourcePath);
  const std::string directory = pathText(directoryPath);
  SalvageOptions options;
  if (!to.is_none()) options.target = formArgument(to, "to");
  auto mapped = std::make_unique<MappedSource>();
  openMapped(source, *mapped);
  Salvage result;
  {
    py::gil_scoped_release unlocked;
    result = salvage(mapped->bytes(), mapped->size, options);
  }
  const std::size_t slash = source.find_last_of('/');
  const std::string base = slash == std::string::npos ? source : source.substr(slash + 1);
  const std::string name = salvageOutputName(base, result.wrapper);
  std::string dataPath = source;
  if (result.wrapper.headerOnly && name != base) {
    // An AppleDouble header file ._NAME: its data is NAME beside it.
    dataPath = source.substr(0, slash == std::string::npos ? 0 : slash + 1) + name;
    auto data = std::make_unique<MappedSource>();
    openMapped(dataPath, *data);
    // Set aside before the second salvage overwrites `result`. It is put back when the data file
    // has no wrapper of its own, so that the header file's is kept.
    Wrapper header = std::move(result.wrapper);
    {
      py::gil_scoped_release unlocked;
      result = salvage(data->bytes(), data->size, options);
    }
    if (result.wrapper.kind == WrapperKind::none) result.wrapper = std::move(header);
    // From here the data file's mapping and descriptor stay open to the end of the function,
    // through the output and the access lookup below.
    mapped = std::move(data);
  }
  // Tested only now, so that a refusal of the header file alone gives way to the result for its
  // data file.
  if (!result.refusal.empty()) raiseInvalid(source, result.refusal);
  const std::string target = directory + (directory.ends_with('/') ? "" : "/") + name;
  // Checked whatever `overwrite` says, and against both files, since with a separate header file
  // the source and the data are two paths.
  if (sameFile(dataPath, target) || sameFile(source, target))
    raiseAbout(PyExc_ValueError, target, ": the output would replace the source");
  SourceAccess access = mapped->fd >= 0 ? sourceAccessOf(mapped->fd) : SourceAccess{};
  access.mode = mapped->mode;
  PublishResult published = publishFile(target, overwrite, &access, [&](Dos& dos, const std::string& dosName) {
    // Released only inside the callback: publishFile is entered with the lock held, and
    // raiseIfFailed needs it again afterwards.
    py::gil_scoped_release unlocked;
    DosFile file;
    file.buffer = std::make_unique_for_overwrite<std::uint8_t[]>(dosBufferSize);
    createFile(dos, file, dosName);
    if (int code = ioResult(dos)) return code;
    int failure = 0;
    emitOutput(result, [&](const std::uint8_t* bytes, std::size_t count) {
      std::size_t actual = 0;
      writeBytes(dos, file, bytes, count, &actual);
      failure = ioResult(dos);
      // A write that reports no error but stores fewer bytes than given counts as a failure too.
      if (failure == 0 && actual != count) failure = dosWriteError;
      return failure == 0;
    });
    closeFile(dos, file);
    const int closed = ioResult(dos);
    // The file is closed even after a failed write, and the write's code wins over the close's, as
    // it came first. A failure seen only at closing is still returned.
    return failure != 0 ? failure : closed;
  });
  raiseIfFailed(published);
  return reportJson(result, source, target);
}

}  // namespace tramo::python
