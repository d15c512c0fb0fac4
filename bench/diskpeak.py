#!/usr/bin/env python3
# Runs a command and samples, every 10 ms, the files it holds open for writing; prints the largest
# space they took at once, in bytes: first its files without a name (scratch files, deleted
# temporary files), then its named ones (outputs being written). Standard streams are left out,
# and so are its children's files (a wrapper such as taskset execs the program in its place).
#
# Usage: diskpeak.py COMMAND [ARGUMENT ...]   exits with the command's exit code
import os
import stat
import subprocess
import sys
import time


def held(pid):
    unnamed = named = 0
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return 0, 0
    for fd in fds:
        if int(fd) <= 2:
            continue
        try:
            with open(f"/proc/{pid}/fdinfo/{fd}") as f:
                flags = int(f.read().split("flags:")[1].split()[0], 8)
            if flags & 3 == 0:
                continue  # read-only: an input
            st = os.stat(f"/proc/{pid}/fd/{fd}")
            if not stat.S_ISREG(st.st_mode):
                continue
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except (OSError, IndexError, ValueError):
            continue
        if target.endswith("(deleted)"):
            unnamed += st.st_blocks * 512
        else:
            named += st.st_blocks * 512
    return unnamed, named


def main():
    child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak_unnamed = peak_named = 0
    while child.poll() is None:
        unnamed, named = held(child.pid)
        peak_unnamed = max(peak_unnamed, unnamed)
        peak_named = max(peak_named, named)
        time.sleep(0.01)
    print(peak_unnamed, peak_named)
    sys.exit(child.returncode)


main()
