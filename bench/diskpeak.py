#!/usr/bin/env python3
# Runs a command and samples, every 10 ms, the files it holds open for writing; prints the largest
# space they took at once, in bytes: first its scratch files, open for reading and writing and
# without a name, then the others (outputs being written: open for writing only, or named). A
# file open more than once counts once. Standard streams are left out, and so are its
# children's files (a wrapper such as taskset execs the program in its place).
#
# Usage: diskpeak.py COMMAND [ARGUMENT ...]   exits with the command's exit code
import os
import stat
import subprocess
import sys
import time


def held(pid):
    scratch = output = 0
    seen = set()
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
            if not stat.S_ISREG(st.st_mode) or (st.st_dev, st.st_ino) in seen:
                continue
            seen.add((st.st_dev, st.st_ino))
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except (OSError, IndexError, ValueError):
            continue
        if flags & 3 == 2 and target.endswith("(deleted)"):
            scratch += st.st_blocks * 512
        else:
            output += st.st_blocks * 512
    return scratch, output


def main():
    child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak_scratch = peak_output = 0
    while child.poll() is None:
        scratch, output = held(child.pid)
        peak_scratch = max(peak_scratch, scratch)
        peak_output = max(peak_output, output)
        time.sleep(0.01)
    print(peak_scratch, peak_output)
    sys.exit(child.returncode)


main()
