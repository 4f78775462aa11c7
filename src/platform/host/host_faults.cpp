/*
 * Counts DOS operations and directory scans, and hands out the planned fault once, disarming the
 * plan as it does.
 */
#include "platform/host/host_faults.h"

namespace tramo {

std::optional<InjectedFault> FaultInjectingHost::injectedFault(DosOp op) {
  long& byOp = calls.byOp[static_cast<int>(op)];
  // Compared before the counters rise: a callIndex of 2 fires on the third operation counted.
  bool fires = plan.armed && (plan.anyOp ? calls.total == plan.callIndex : (plan.op == op && byOp == plan.callIndex));
  ++byOp;
  ++calls.total;
  if (!fires) return std::nullopt;
  plan.armed = false;
  return InjectedFault{plan.hostError, plan.shortTransfer, plan.shortCount};
}

int FaultInjectingHost::readDirectory(const std::string& path, std::vector<HostDirectoryItem>& items,
                                      void (*eachEntry)(void*), void* context) {
  ++calls.directoryScans;
  return Host::readDirectory(path, items, eachEntry, context);
}

}  // namespace tramo
