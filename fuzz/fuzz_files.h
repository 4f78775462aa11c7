// A scratch drive for the fuzz targets: every input goes to a real file on a
// memory-backed directory and is read back through the DOS layer, as the
// program reads its sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace tramo::fuzz {

// The DOS view of the scratch directory, made on first use and removed when
// the process ends.
Dos& scratchDos();
// Replaces the scratch file `name` (an upper-case 8.3 name) with the bytes.
void putScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size);
// The scratch file's bytes, read straight from the host so that what the
// DOS layer wrote is judged without going through it again; empty when the
// file does not exist.
std::vector<std::uint8_t> scratchFileBytes(const std::string& name);
bool scratchFileExists(const std::string& name);
void removeScratchFile(const std::string& name);
// The host path of a scratch file or directory, for callers that take host
// names (the command-line tool).
std::string scratchHostPath(const std::string& name);
// A failed property: stops the fuzzer with a crash it reports.
[[noreturn]] void propertyFailed(const char* what);

}  // namespace tramo::fuzz
