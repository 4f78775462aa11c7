#!/usr/bin/python3
"""Checks, from the log of output_syncs.cpp, the order in which a run synced
and named its outputs:

    check_output_syncs.py LOG OUTPUT... [--made DIRECTORY...]

Each OUTPUT (its path once the run has ended) was synced before the call
that gave it its name, and its directory was synced after that call, by the
same thread before it named anything else; the parent of each DIRECTORY the
run made was synced after the directory was made and before the first
output was done. Prints what is missing and exits 1, or exits 0."""

import os
import sys


def inode(path):
    info = os.stat(path, follow_symlinks=False)
    return f"{info.st_dev}:{info.st_ino}"


def main():
    arguments = sys.argv[2:]
    made = arguments[arguments.index("--made") + 1:] if "--made" in arguments else []
    outputs = arguments[:arguments.index("--made")] if "--made" in arguments else arguments
    with open(sys.argv[1]) as log:
        calls = [line.split() for line in log]
    done = [call for call in calls if call[2] == "0"]  # the calls that did what they were asked

    def next_name(after, thread):
        return next((i for i in range(after + 1, len(done)) if done[i][0] == "name" and done[i][1] == thread), len(done))

    faults = []
    finished = len(done)
    for output in outputs:
        named, directory = inode(output), inode(os.path.dirname(os.path.abspath(output)))
        given = [i for i, call in enumerate(done)
                 if call[0] == "name" and call[3:6] == [named, directory, os.path.basename(output)]]
        if not given:
            faults.append(f"{output}: no call gave it its name")
            continue
        at, thread = given[-1], done[given[-1]][1]
        if not any(call[0] == "sync" and call[3] == named for call in done[:at]):
            faults.append(f"{output}: not synced before it was named")
        end = next_name(at, thread)
        finished = min(finished, end)
        if not any(call[0] == "sync" and call[3] == directory for call in done[at:end] if call[1] == thread):
            faults.append(f"{output}: its directory not synced after it was named")
    for directory in made:
        making = [i for i, call in enumerate(done) if call[0] == "mkdir" and call[4] == inode(directory)]
        if not making:
            faults.append(f"{directory}: no call made it")
            continue
        parent = done[making[-1]][3]
        if not any(call[0] == "sync" and call[3] == parent for call in done[making[-1]:finished]):
            faults.append(f"{directory}: its parent not synced after it was made, before the first output was done")
    for fault in faults:
        print(fault)
    if faults:
        print("the calls:", *(" ".join(call) for call in calls), sep="\n  ")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
