// What the files of the publication room share among themselves.
#pragma once

#include <string>

#include "platform/publication/publication.h"

namespace tramo::publication_internal {

// flock says the file system keeps no locks.
bool lockUnsupported(int error);
// A random hidden name of the prefix: ".tramo-" and 16 hex digits.
std::string randomName();
// Is `name` of that shape?
bool isTemporaryName(const char* name);
// Makes the run's private directory in `directory` unless it has one
// (0700, the user's, held open and locked) and counts `file` among its
// users. Returns 0 or errno.
int usePrivateDirectory(OutputDirectory& directory, TemporaryOutput& file);
// `file` no longer has a name in it: the last one out removes it.
void leavePrivateDirectory(TemporaryOutput& file);
// Syncs a directory; a file system that cannot (EINVAL) has nothing to do.
int syncDirectory(int fd);
// Takes from `mode` what the rule of who may read (publication.h) takes
// for `source`, and settles the group and the ACL of the file open as `fd`.
// Returns the bits to set, or -1 with errno.
int settleAccess(int fd, mode_t mode, const SourceAccess& source, mode_t& settled);
// Gives the file open as `fd` the minimal ACL of `mode` when it holds more.
int minimalAcl(int fd, mode_t mode);

}  // namespace tramo::publication_internal
