// A temporary drive C: for the format tests, with helpers to put files on it
// and read them back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "format/system_file.h"
#include "platform/dos/dos.h"
#include "platform/host/host_faults.h"
#include "support/system_files.h"
#include "support/temp_dir.h"

namespace tramo::test {

struct FormatTest : ::testing::Test {
  TempDir dir;
  FaultInjectingHost faults;  // under `dos` from the first failCall or useHost(dos, faults)
  Dos dos = makeDos(dir.str());

  // Host names are upper case, as DOS shows them.
  void put(const std::string& name, const Bytes& bytes) { writeFile(dir / name, bytes); }
  Bytes contents(const std::string& name) const { return readFile(dir / name); }

  // Arms the file layer's fault seam: the call of `op` that comes `later`
  // calls from now (0: the next one) fails as if the host had reported
  // `hostError`.
  void failCall(DosOp op, long later, int hostError) {
    if (dos.host != &faults) useHost(dos, faults);
    faults.plan = FaultPlan{};
    faults.plan.armed = true;
    faults.plan.op = op;
    faults.plan.callIndex = faults.calls.byOp[static_cast<int>(op)] + later;
    faults.plan.hostError = hostError;
  }

  // As failCall, but the transfer moves only `count` bytes.
  void shortenCall(DosOp op, long later, std::size_t count, int hostError = 0) {
    failCall(op, later, hostError);
    faults.plan.shortTransfer = true;
    faults.plan.shortCount = count;
  }
};

}  // namespace tramo::test
