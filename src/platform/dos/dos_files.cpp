// Buffered files: byte streams with our own buffer, so that moving one
// value costs a memory copy, not a system call.
#include <algorithm>
#include <cerrno>

#include "platform/dos/dos.h"
#include "platform/dos/dos_internal.h"

namespace tramo {

using namespace dos_internal;

namespace {

// The fast paths of readBytes and writeBytes: a transfer that lies inside
// the buffer is a memory copy. False, doing nothing, when the general path
// is needed.
bool readFromBuffer(Dos& dos, DosFile& file, void* buffer, std::size_t count) {
  // When this succeeds, readBytes returns before its own fault and handle checks, so whatever must
  // stop the fast path has to make bufferedInput answer null. writeToBuffer depends on
  // bufferedOutput in the same way.
  const std::uint8_t* in = bufferedInput(dos, file, count);
  if (in == nullptr) return false;
  std::memcpy(buffer, in, count);
  takeBufferedInput(dos, file, count);
  return true;
}

bool writeToBuffer(Dos& dos, DosFile& file, const void* buffer, std::size_t count) {
  std::uint8_t* out = bufferedOutput(dos, file, count);
  if (out == nullptr) return false;
  std::memcpy(out, buffer, count);
  putBufferedOutput(dos, file, count);
  return true;
}

// Allocated on first use and left uninitialised: only the first bufferLength bytes mean anything.
// bufferSize must not change while a buffer exists, since reads and writes rely on it as the
// allocated size.
void ensureBuffer(DosFile& file) {
  if (!file.buffer) file.buffer.reset(new std::uint8_t[file.bufferSize]);
}

// Returns the host's errno, or 0; on failure the file is left untouched. readOnly is the caller's
// to set.
int openHost(Dos& dos, DosFile& file, const std::string& hostPath, int flags) {
  int fd = dos.host->open(hostPath.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  adoptDescriptor(file, *dos.host, fd, hostPath);
  return 0;
}

}  // namespace

namespace dos_internal {

// Writes collected bytes out and returns a host error, not a DOS code. A buffer that is not dirty
// is left as it is, so bytes read earlier stay usable. Without dos an interrupted write is simply
// retried.
int flushBuffer(DosFile& file, Dos* dos) {
  if (!file.dirty) return 0;
  std::size_t done = 0;
  int error = 0;
  while (done < file.bufferLength) {
    // The host may take fewer bytes than offered. With 10 bytes starting at 100 and 4 taken, the
    // next round offers 6 bytes at 104.
    ssize_t n = file.host->writeAt(file.fd, file.buffer.get() + done, file.bufferLength - done,
                                   file.bufferStart + static_cast<std::int64_t>(done));
    if (n < 0) {
      if (errno == EINTR) {
        if (dos) keepResponsive(*dos);
        continue;
      }
      error = errno;
      break;
    }
    // No progress without an error counts as a full disk; trying again could loop forever.
    if (n == 0) {
      error = ENOSPC;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The buffer is emptied after a failure too. Unwritten bytes are gone and a second flush returns
  // 0, so the error must be used now.
  file.dirty = false;
  file.bufferStart = file.position;
  file.bufferLength = 0;
  return error;
}

// Needs an open descriptor. A flush error comes before a close error, and the descriptor is given
// up in either case, so it is never closed twice.
int closeHandle(DosFile& file) {
  int error = flushBuffer(file);
  if (file.host->close(file.fd) != 0 && error == 0) error = errno;
  file.fd = -1;
  file.buffer.reset();
  file.bufferLength = 0;
  return error;
}

// Does not close a descriptor the file already holds; openFile and createFile do that first.
// readOnly keeps its old value until the caller sets it.
void adoptDescriptor(DosFile& file, Host& host, int fd, std::string hostPath) {
  file.fd = fd;
  file.host = &host;
  file.hostPath = std::move(hostPath);
  file.position = 0;
  file.bufferStart = 0;
  file.bufferLength = 0;
  file.dirty = false;
}

}  // namespace dos_internal

DosFile::~DosFile() {
  // What a close would report has no one to go to here; closeFile reports it.
  if (fd >= 0) (void)closeHandle(*this);
}

namespace {

// An injected fault comes first, then a binding of the name, and only then the path on the host,
// so a bound name is never resolved. A failure leaves the file closed.
void openFile(Dos& dos, DosFile& file, std::string_view name, bool forReading) {
  if (file.fd >= 0) (void)closeHandle(file);  // the caller let the old file go without closing it
  int code = 0;
  ResolvedPath resolved;
  if (auto fault = dos.host->injectedFault(DosOp::open)) {
    code = dosCodeFor(fault->hostError, DosOp::open);
  } else if (EntryBinding* binding = boundEntry(dos, name)) {
    code = openBound(dos, file, *binding);
  } else if ((code = resolve(dos, name, false, resolved)) != 0) {
  } else if (resolved.isDirectory) {
    code = dosAccessDenied;
  } else {
    // For reading only, EACCES is preset so that the read-write attempt is skipped and the branch
    // below opens the file with O_RDONLY.
    int error = forReading ? EACCES : openHost(dos, file, resolved.hostPath, O_RDWR);
    // A write-protected file is still a good source: open it for reading;
    // a write through this handle then reports access denied.
    if (error == EACCES || error == EROFS || error == EPERM || error == ETXTBSY) {
      error = openHost(dos, file, resolved.hostPath, O_RDONLY);
      file.readOnly = error == 0;
    } else {
      file.readOnly = false;
    }
    code = dosCodeFor(error, DosOp::open);
  }
  dos.lastResult = code;
}

}  // namespace

void openExisting(Dos& dos, DosFile& file, std::string_view name) { openFile(dos, file, name, false); }

void openForReading(Dos& dos, DosFile& file, std::string_view name) { openFile(dos, file, name, true); }

void createFile(Dos& dos, DosFile& file, std::string_view name) {
  if (file.fd >= 0) (void)closeHandle(file);  // the caller let the old file go without closing it
  int code = 0;
  ResolvedPath resolved;
  if (auto fault = dos.host->injectedFault(DosOp::create)) {
    code = dosCodeFor(fault->hostError, DosOp::create);
  } else if (EntryBinding* binding = boundEntry(dos, name)) {
    code = createBound(dos, file, *binding);
  } else if ((code = resolve(dos, name, true, resolved)) != 0) {
    // A missing file is no error when creating, so "not found" here concerns a directory and is
    // reported as path not found.
    if (code == dosFileNotFound) code = dosPathNotFound;
  } else if (resolved.exists && resolved.isDirectory) {
    code = dosAccessDenied;
  } else {
    std::string parent = parentOf(resolved.hostPath);
    struct stat before = statOf(dos, parent);
    // An existing file is emptied. For a new one O_EXCL makes the open fail if something has taken
    // the name since resolve looked, instead of opening that file.
    int flags = resolved.exists ? (O_RDWR | O_TRUNC) : (O_RDWR | O_CREAT | O_EXCL);
    code = dosCodeFor(openHost(dos, file, resolved.hostPath, flags), DosOp::create);
    file.readOnly = false;
    // Emptying an existing file adds no name to the directory, so only a new file is noted.
    if (code == 0 && !resolved.exists) noteChange(dos, parent, before, lastComponent(resolved.hostPath), true);
  }
  dos.lastResult = code;
}

// With actual given, a short read is a success and the count tells how much came. Without it,
// fewer bytes than asked for is a read error (100).
void readBytes(Dos& dos, DosFile& file, void* buffer, std::size_t count, std::size_t* actual) {
  if (readFromBuffer(dos, file, buffer, count)) {
    if (actual) *actual = count;
    return;
  }
  std::size_t wanted = count;
  int code = 0;
  if (auto fault = dos.host->injectedFault(DosOp::read)) {
    if (fault->shortTransfer) {
      // count keeps the size asked for, so the shortfall is still seen at the end: 10 asked and 4
      // allowed moves at most 4.
      wanted = std::min(count, fault->shortCount);
    } else {
      dos.lastResult = dosCodeFor(fault->hostError, DosOp::read);
      if (actual) *actual = 0;
      return;
    }
  }
  if (file.fd < 0) {
    dos.lastResult = dosFileNotOpen;
    if (actual) *actual = 0;
    return;
  }
  ensureBuffer(file);
  // The buffer is shared by both directions. Collected writes must reach the host before a refill
  // overwrites them, and a failure here is reported as a write error.
  if (file.dirty) {
    if (int error = flushBuffer(file)) {
      dos.lastResult = dosCodeFor(error, DosOp::write);
      if (actual) *actual = 0;
      return;
    }
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::size_t moved = 0;
  while (moved < wanted) {
    // seekTo moves only position, so it may lie before or behind the buffered range. With
    // bufferStart 100, length 50 and position 120, the offset is 20 and up to 30 bytes can be
    // copied.
    std::int64_t offset = file.position - file.bufferStart;
    if (offset >= 0 && static_cast<std::uint64_t>(offset) < file.bufferLength) {
      std::size_t n = std::min(wanted - moved, file.bufferLength - static_cast<std::size_t>(offset));
      std::memcpy(out + moved, file.buffer.get() + offset, n);
      moved += n;
      file.position += static_cast<std::int64_t>(n);
      continue;
    }
    // Asks for a whole buffer even when less is wanted, so that following small reads need no call
    // to the host.
    ssize_t n = file.host->readAt(file.fd, file.buffer.get(), file.bufferSize, file.position);
    if (n < 0) {
      if (errno == EINTR) {
        keepResponsive(dos);
        continue;
      }
      code = dosCodeFor(errno, DosOp::read);
      // The buffer no longer counts as holding file data. Bytes already copied to the caller still
      // show in actual.
      file.bufferLength = 0;
      break;
    }
    file.bufferStart = file.position;
    file.bufferLength = static_cast<std::size_t>(n);
    if (n == 0) break;  // end of file
  }
  if (actual) *actual = moved;
  if (code == 0 && moved < count && !actual) code = dosReadError;
  dos.lastResult = code;
}

// Small writes are collected in the buffer, so a host error may only appear at a later write,
// read, flush or close.
void writeBytes(Dos& dos, DosFile& file, const void* buffer, std::size_t count, std::size_t* actual) {
  if (writeToBuffer(dos, file, buffer, count)) {
    if (actual) *actual = count;
    return;
  }
  std::size_t wanted = count;
  auto fail = [&](int code) {
    if (actual) *actual = 0;
    dos.lastResult = code;
  };
  if (auto fault = dos.host->injectedFault(DosOp::write)) {
    if (!fault->shortTransfer) return fail(dosCodeFor(fault->hostError, DosOp::write));
    wanted = std::min(count, fault->shortCount);
  }
  if (file.fd < 0) return fail(dosFileNotOpen);
  if (file.readOnly) return fail(dosAccessDenied);
  ensureBuffer(file);
  // New bytes may join the buffer only right behind the collected ones. With bufferStart 100 and
  // length 20, a write at 120 joins; after a seek to 110 the buffer is flushed first.
  bool contiguous = file.dirty && file.position == file.bufferStart + static_cast<std::int64_t>(file.bufferLength);
  if (!contiguous || file.bufferLength + wanted > file.bufferSize) {
    if (int error = flushBuffer(file)) return fail(dosCodeFor(error, DosOp::write));
  }
  // Also reached when the buffer held bytes that were read; they are dropped here, as the buffer
  // serves one direction at a time.
  if (!file.dirty) {  // the buffer now collects writes from the current position
    file.bufferStart = file.position;
    file.bufferLength = 0;
    file.dirty = true;
  }
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  // A write as large as the buffer goes straight to the host. The buffer is empty by now, because
  // anything collected would have overflowed and been flushed above.
  if (wanted >= file.bufferSize) {
    file.dirty = false;
    std::size_t done = 0;
    while (done < wanted) {
      ssize_t n = file.host->writeAt(file.fd, in + done, wanted - done, file.position);
      if (n < 0 && errno == EINTR) {
        keepResponsive(dos);
        continue;
      }
      // Position has moved past the bytes the host took, and actual reports exactly those.
      if (n <= 0) {
        if (actual) *actual = done;
        dos.lastResult = dosCodeFor(n < 0 ? errno : ENOSPC, DosOp::write);
        return;
      }
      done += static_cast<std::size_t>(n);
      file.position += n;
    }
    file.bufferStart = file.position;
  } else {
    std::memcpy(file.buffer.get() + file.bufferLength, in, wanted);
    file.bufferLength += wanted;
    file.position += static_cast<std::int64_t>(wanted);
  }
  if (actual) *actual = wanted;
  dos.lastResult = (wanted < count && !actual) ? dosWriteError : 0;
}

// Only position changes. Collected writes stay in the buffer until the next transfer finds that
// they do not fit together. A position behind the end is accepted.
void seekTo(Dos& dos, DosFile& file, std::int64_t position) {
  int code = 0;
  if (auto fault = dos.host->injectedFault(DosOp::seek))
    code = dosCodeFor(fault->hostError, DosOp::seek);
  else if (file.fd < 0)
    code = dosFileNotOpen;
  else if (position < 0)
    code = dosReadError;
  else
    file.position = position;
  dos.lastResult = code;
}

// Bytes still in the buffer are already counted, since position moves with each transfer and not
// with the host's writes.
std::int64_t filePosition(Dos& dos, DosFile& file) {
  if (auto fault = dos.host->injectedFault(DosOp::position)) {
    dos.lastResult = dosCodeFor(fault->hostError, DosOp::position);
    return 0;
  }
  dos.lastResult = file.fd < 0 ? dosFileNotOpen : 0;
  return file.position;
}

std::int64_t fileSize(Dos& dos, DosFile& file) {
  if (auto fault = dos.host->injectedFault(DosOp::size)) {
    dos.lastResult = dosCodeFor(fault->hostError, DosOp::size);
    return 0;
  }
  if (file.fd < 0) {
    dos.lastResult = dosFileNotOpen;
    return 0;
  }
  struct stat info {};
  if (file.host->status(file.fd, info) != 0) {
    dos.lastResult = dosCodeFor(errno, DosOp::size);
    return 0;
  }
  std::int64_t size = info.st_size;
  // Collected writes may reach past the host's end of file: host size 100 with 30 bytes collected
  // from 90 gives 120. The maximum keeps an overwrite in the middle from shrinking the size.
  if (file.dirty) size = std::max(size, file.bufferStart + static_cast<std::int64_t>(file.bufferLength));
  dos.lastResult = 0;
  return size;
}

void closeFile(Dos& dos, DosFile& file) {
  if (auto fault = dos.host->injectedFault(DosOp::close)) {
    // The host reported a failure; the handle is gone all the same.
    if (file.fd >= 0) (void)closeHandle(file);
    dos.lastResult = dosCodeFor(fault->hostError, DosOp::close);
    return;
  }
  if (file.fd < 0) {
    dos.lastResult = dosFileNotOpen;
    return;
  }
  // closeHandle also flushes, so writes that fail only now are reported here, a full disk as 101.
  dos.lastResult = dosCodeFor(closeHandle(file), DosOp::close);
}

void flushFile(Dos& dos, DosFile& file) {
  if (auto fault = dos.host->injectedFault(DosOp::write)) {
    dos.lastResult = dosCodeFor(fault->hostError, DosOp::write);
    return;
  }
  dos.lastResult = file.fd < 0 ? dosFileNotOpen : dosCodeFor(flushBuffer(file, &dos), DosOp::write);
}

void truncateFile(Dos& dos, DosFile& file, std::int64_t length) {
  int code = 0;
  if (auto fault = dos.host->injectedFault(DosOp::truncate)) {
    code = dosCodeFor(fault->hostError, DosOp::truncate);
  } else if (file.fd < 0) {
    code = dosFileNotOpen;
  } else {
    // What the buffer holds before the cut is kept. The file never grows
    // here: when the host lost written bytes, it ends where they were lost,
    // so a failed flush shows in the size measured next and is not reported.
    (void)flushBuffer(file);
    struct stat info {};
    // Measured after the flush so that collected bytes count. A length of 80 on a file of 50 bytes
    // becomes 50.
    if (file.host->status(file.fd, info) == 0) length = std::min<std::int64_t>(length, info.st_size);
    if (file.host->truncate(file.fd, length) != 0) code = dosCodeFor(errno, DosOp::truncate);
    // The position follows the cut, so the next write continues at the new end.
    file.position = length;
    file.bufferStart = length;
    file.bufferLength = 0;  // bytes read before the cut are no longer the file's
  }
  dos.lastResult = code;
}

// A bound name is left to removeBound, which checks the file's identity first. Directories are
// refused with access denied.
void removeFile(Dos& dos, std::string_view name) {
  int code = 0;
  ResolvedPath resolved;
  if (auto fault = dos.host->injectedFault(DosOp::remove)) {
    code = dosCodeFor(fault->hostError, DosOp::remove);
  } else if (EntryBinding* binding = boundEntry(dos, name)) {
    code = removeBound(dos, *binding);
  } else if ((code = resolve(dos, name, false, resolved)) != 0) {
  } else if (resolved.isDirectory) {
    code = dosAccessDenied;
  } else {
    std::string parent = parentOf(resolved.hostPath);
    // Taken ahead of the removal, which changes the parent's status itself; noteChange gets the
    // state from before.
    struct stat before = statOf(dos, parent);
    if (dos.host->removeAt(AT_FDCWD, resolved.hostPath.c_str()) != 0)
      code = dosCodeFor(errno, DosOp::remove);
    else
      noteChange(dos, parent, before, lastComponent(resolved.hostPath), false);
  }
  dos.lastResult = code;
}

}  // namespace tramo
