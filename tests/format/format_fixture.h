// A temporary drive C: for the format tests, with helpers to put files on it
// and read them back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "format/system_file.h"
#include "platform/dos.h"
#include "support/system_files.h"
#include "support/temp_dir.h"

namespace tramo::test {

struct FormatTest : ::testing::Test {
  TempDir dir;
  Dos dos = makeDos(dir.str());

  // Host names are upper case, as DOS shows them.
  void put(const std::string& name, const Bytes& bytes) { writeFile(dir / name, bytes); }
  Bytes contents(const std::string& name) const { return readFile(dir / name); }
};

// Arms the file layer's fault seam: the call of `op` that comes `later`
// calls from now (0: the next one) fails as if the host had reported
// `hostError`.
inline void failCall(Dos& dos, DosOp op, long later, int hostError) {
  dos.fault = FaultPlan{};
  dos.fault.armed = true;
  dos.fault.op = op;
  dos.fault.callIndex = dos.calls.byOp[static_cast<int>(op)] + later;
  dos.fault.hostError = hostError;
}

// As failCall, but the transfer moves only `count` bytes.
inline void shortenCall(Dos& dos, DosOp op, long later, std::size_t count, int hostError = 0) {
  failCall(dos, op, later, hostError);
  dos.fault.shortTransfer = true;
  dos.fault.shortCount = count;
}

}  // namespace tramo::test
