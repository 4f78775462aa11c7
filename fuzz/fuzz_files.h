// A scratch drive for the fuzz targets: every input goes to a real file on a
// memory-backed directory and is read back through the DOS layer, as the
// program reads its sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/dos.h"

namespace tramo::fuzz {

// The DOS view of the scratch directory, made on first use and removed when
// the process ends.
Dos& scratchDos();
// Replaces the scratch file `name` (an upper-case 8.3 name) with the bytes.
void putScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size);
// A failed property: stops the fuzzer with a crash it reports.
[[noreturn]] void propertyFailed(const char* what);

}  // namespace tramo::fuzz
