#!/usr/bin/env python3
"""Runs a command and writes its peak resident size in KiB to a file.

usage: peak_memory.py OUT -- COMMAND [ARG...]

The command runs in a child forked from this small process, so its peak is
its own: a child spawned straight from a large test process would count
that process's memory too (Linux keeps the high-water mark across exec).
Exits with the command's status, or kills itself with the command's signal.
"""
import ctypes
import os
import signal
import sys

PR_SET_PDEATHSIG = 1


def main():
    if len(sys.argv) < 4 or sys.argv[2] != "--":
        sys.exit("usage: peak_memory.py OUT -- COMMAND [ARG...]")
    out, command = sys.argv[1], sys.argv[3:]
    pid = os.fork()
    if pid == 0:
        try:
            # Killed with this process, as a test that runs out of time kills it.
            ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
            os.execv(command[0], command)
        finally:
            os._exit(127)
    _, status, usage = os.wait4(pid, 0)
    with open(out, "w") as f:
        f.write(f"{usage.ru_maxrss}\n")
    if os.WIFSIGNALED(status):
        signal.signal(os.WTERMSIG(status), signal.SIG_DFL)
        os.kill(os.getpid(), os.WTERMSIG(status))
    sys.exit(os.WEXITSTATUS(status))


if __name__ == "__main__":
    main()
