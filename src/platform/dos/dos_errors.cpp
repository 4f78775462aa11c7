// The host-error table: how host errors become DOS codes.
#include <cerrno>

#include "platform/dos/dos.h"

namespace tramo {

//   ENOENT                          2 file not found (3 when a directory on the way is missing)
//   ENOTDIR, ENAMETOOLONG, ELOOP    3 path not found
//   EMFILE, ENFILE                  4 too many open files
//   EACCES, EPERM, EROFS, EISDIR,
//   EEXIST, ETXTBSY, EBUSY          5 access denied
//   EBADF                         103 file not open
//   ENOSPC, EDQUOT, EFBIG         101 disk write error (a full disk)
//   EIO and the rest              100 on reading, 101 on writing, 5 otherwise
int dosCodeFor(int hostError, DosOp op) {
  bool writing = op == DosOp::write || op == DosOp::close || op == DosOp::truncate || op == DosOp::create;
  switch (hostError) {
    case 0:
      return 0;
    case ENOENT:
      return op == DosOp::changeDirectory || op == DosOp::makeDirectory ? dosPathNotFound : dosFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return dosPathNotFound;
    case EMFILE:
    case ENFILE:
      return dosTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EEXIST:
    case ETXTBSY:
    case EBUSY:
      return dosAccessDenied;
    case EBADF:
      return dosFileNotOpen;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return dosWriteError;
    default:
      if (op == DosOp::read || op == DosOp::seek || op == DosOp::position || op == DosOp::size) return dosReadError;
      return writing ? dosWriteError : dosAccessDenied;
  }
}

}  // namespace tramo
