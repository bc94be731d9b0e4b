#!/usr/bin/env python3
"""Runs an inetd-style FTP server on one loopback port, as inetd would: each
connection gets a new server process with the socket as its standard input
and output. Sessions are reaped as soon as they end, so that this process's
cutime + cstime are exactly the CPU the sessions spent.

    inetd_loop.py PORT LOG SERVER [ARG ...]

Ends on SIGTERM, leaving running sessions to the caller; a session's
standard error goes to LOG.
"""
import os
import signal
import socket
import sys


def reap(_signum=None, _frame=None):
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def main():
    port, log, argv = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
    signal.signal(signal.SIGCHLD, reap)
    signal.signal(signal.SIGTERM, lambda _s, _f: sys.exit(0))
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(64)
    errors = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
    while True:
        conn, _ = listener.accept()
        pid = os.fork()
        if pid == 0:
            try:
                listener.close()
                os.dup2(conn.fileno(), 0)
                os.dup2(conn.fileno(), 1)
                os.dup2(errors, 2)
                signal.signal(signal.SIGCHLD, signal.SIG_DFL)
                signal.signal(signal.SIGTERM, signal.SIG_DFL)
                os.execv(argv[0], argv)
            finally:
                os._exit(127)
        conn.close()


if __name__ == "__main__":
    main()
