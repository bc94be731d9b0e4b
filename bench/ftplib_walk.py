#!/usr/bin/env python3
"""A lean breadth-first FTP lister on the standard library, as a user would
write it: one control connection, active mode, one LIST per directory.

Prints every path below the root, "/"-prefixed, directories with a trailing
"/". Names travel as bytes (latin-1 both ways is byte-transparent), so UTF-8
names come out exactly as the server has them. Unix-style listings only.

    ftplib_walk.py HOST PORT [--user anonymous] [--password x] [--root /]
"""
import argparse
import collections
import ftplib
import sys


def walk(host, port, user, password, root, out, timeout):
    ftp = ftplib.FTP(encoding="latin-1", timeout=timeout)
    ftp.connect(host, port)
    ftp.login(user, password)
    ftp.set_pasv(False)
    queue = collections.deque([root.rstrip("/") or ""])
    while queue:
        folder = queue.popleft()
        lines = []
        ftp.retrlines("LIST " + (folder or "/"), lines.append)
        for line in lines:
            # perms links owner group size month day time-or-year name
            fields = line.split(None, 8)
            if len(fields) < 9:
                continue  # "total N" and the like
            kind, name = fields[0][:1], fields[8]
            if kind == "l":
                name = name.split(" -> ", 1)[0]
            if name in (".", ".."):
                continue
            path = folder + "/" + name
            if kind == "d":
                out.write((path + "/\n").encode("latin-1"))
                queue.append(path)
            else:
                out.write((path + "\n").encode("latin-1"))
    ftp.quit()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("host")
    ap.add_argument("port", type=int)
    ap.add_argument("--user", default="anonymous")
    ap.add_argument("--password", default="bench@localhost")
    ap.add_argument("--root", default="/")
    ap.add_argument("--timeout", type=float, default=60.0)
    args = ap.parse_args()
    out = sys.stdout.buffer
    walk(args.host, args.port, args.user, args.password, args.root, out, args.timeout)
    out.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
