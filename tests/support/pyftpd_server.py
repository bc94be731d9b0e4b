#!/usr/bin/python3
# Serves one folder over FTP on 127.0.0.1 (or ::1) for the real-server tests,
# in the clear or with TLS required, active mode allowed or refused: anonymous
# read-only access, and one user with a password (read from a file) when asked
# for. Prints "READY <port>" once it listens, so the caller can ask for port 0
# and learn the port without a race.
# pyftpdlib opens an active data connection at PORT already, so it answers
# LIST with 125 ("already open"); --reply-150 makes that 150, the reply most
# servers give, for runs that need a server the client crawls to the end.
# --stall-listing /dir never answers a listing of that directory (LIST, MLSD,
# NLST) while the file --stall-switch names exists, so a test can act while a
# run is known to be in the middle of it, and let the next run through.
# Debian's python3-pyftpdlib: run with /usr/bin/python3.
import argparse
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user")
    parser.add_argument("--password-file")
    parser.add_argument("--reply-150", action="store_true")
    parser.add_argument("--ipv6", action="store_true")
    parser.add_argument("--passive-only", action="store_true")
    parser.add_argument("--tls-certificate")
    parser.add_argument("--tls-key")
    parser.add_argument("--stall-listing")
    parser.add_argument("--stall-switch")
    args = parser.parse_args()
    stalled = None
    if args.stall_listing:
        stalled = os.path.realpath(os.path.join(args.root, args.stall_listing.lstrip("/")))

    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(args.root, perm="elr")
    if args.user:
        password = ""
        if args.password_file:
            with open(args.password_file) as f:
                password = f.read()
        authorizer.add_user(args.user, password, args.root, perm="elr")

    base = FTPHandler
    if args.tls_certificate:
        # python3-openssl; TLS on the control and every data connection.
        from pyftpdlib.handlers import TLS_FTPHandler
        base = TLS_FTPHandler
        base.certfile = args.tls_certificate
        base.keyfile = args.tls_key
        base.tls_control_required = True
        base.tls_data_required = True

    class Handler(base):
        def respond(self, resp, *rest, **named):
            if args.reply_150 and resp.startswith("125 "):
                resp = "150 " + resp[4:]
            return super().respond(resp, *rest, **named)

        def stalls(self, path):
            if stalled is None or os.path.realpath(path) != stalled:
                return False
            return args.stall_switch is None or os.path.exists(args.stall_switch)

        def ftp_LIST(self, path):
            if self.stalls(path):
                return None
            return super().ftp_LIST(path)

        def ftp_MLSD(self, path):
            if self.stalls(path):
                return None
            return super().ftp_MLSD(path)

        def ftp_NLST(self, path):
            if self.stalls(path):
                return None
            return super().ftp_NLST(path)

        def ftp_PORT(self, line):
            if args.passive_only:
                return self.respond("502 Active mode is off here.")
            return super().ftp_PORT(line)

        def ftp_EPRT(self, line):
            if args.passive_only:
                return self.respond("502 Active mode is off here.")
            return super().ftp_EPRT(line)

    handler = Handler
    handler.authorizer = authorizer
    handler.permit_foreign_addresses = False
    handler.banner = "pyftpdlib ready"

    server = FTPServer(("::1" if args.ipv6 else "127.0.0.1", args.port), handler)
    port = server.socket.getsockname()[1]
    print("READY %d" % port, flush=True)
    try:
        server.serve_forever(handle_exit=True)
    finally:
        server.close_all()


if __name__ == "__main__":
    sys.exit(main())
