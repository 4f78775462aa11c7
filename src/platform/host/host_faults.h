// A host that makes chosen DOS operations fail, for tests: it counts every
// operation and fails the one a FaultPlan names, then goes on as the real
// host. Attach it with useHost before the operations it is to count.
#pragma once

#include <functional>

#include "platform/host/host.h"

namespace tramo {

// The operation with the given call index (counted over all operations of
// `op`, or over every operation when `anyOp` is set, from 0) fails as if the
// host had reported `hostError`; with `shortTransfer` a read or write moves
// only `shortCount` bytes instead. It fires once.
struct FaultPlan {
  bool armed = false;
  bool anyOp = false;
  DosOp op = DosOp::open;
  long callIndex = 0;
  int hostError = 0;
  bool shortTransfer = false;
  std::size_t shortCount = 0;
};

// Counts of operations so far, by DosOp.
struct DosCallCounts {
  long byOp[dosOpCount] = {};
  long total = 0;
  long directoryScans = 0;  // host directories read in full (not a DosOp)
};

struct FaultInjectingHost : Host {
  FaultPlan plan;
  DosCallCounts calls;
  // Called at each point of a publication (host.h): a test pauses the
  // publication there, changes the file system as another user would, and
  // lets it go on by returning.
  void (*atPoint)(HostPoint, void*) = nullptr;
  void* pointContext = nullptr;
  // Run at each NamingPoint a writer passes on this host, when set.
  std::function<void(NamingPoint)> onNaming;

  FaultInjectingHost() { seesEveryCall = true; }
  std::optional<InjectedFault> injectedFault(DosOp op) override;
  void reached(HostPoint point) override {
    if (atPoint) atPoint(point, pointContext);
  }
  void atNaming(NamingPoint point) override {
    if (onNaming) onNaming(point);
  }
  int readDirectory(const std::string& path, std::vector<HostDirectoryItem>& items, void (*eachEntry)(void*),
                    void* context) override;
};

}  // namespace tramo
