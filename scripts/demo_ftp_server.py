#!/usr/bin/python3
"""A loopback FTP server for the demo and the end-to-end tests.

Serves ROOT to one account, listens on 127.0.0.1 at an ephemeral port, writes
the port to PORTFILE once it listens, and runs until killed.

For the Windows lane's bad-day runs it can also write each command it
receives to a log (--log FILE, one line each, flushed, the password hidden)
and misbehave on "RETR" of chosen names: never answer it (--hold NAME), or
answer it only after a delay (--delay NAME:MILLISECONDS). With --busy FILE it
turns a connection away as a full server does ("421" for the greeting) while
FILE holds a number above 0, counting it down by one each time.
"""
import argparse
import logging
import os
import posixpath

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def take_busy_turn(busy_path):
    """Whether this connection is one to turn away; counts the turns down."""
    if not busy_path or not os.path.exists(busy_path):
        return False
    with open(busy_path) as turns:
        left = int(turns.read().strip() or 0)
    if left <= 0:
        return False
    with open(busy_path, "w") as turns:
        turns.write(str(left - 1))
    return True


def field_handler(log_path, held, delays, busy_path):
    log = open(log_path, "a", buffering=1) if log_path else None

    class FieldHandler(FTPHandler):
        def handle(self):
            if take_busy_turn(busy_path):
                if log:
                    log.write("(turned away: busy)\n")
                self.respond("421 Too many connections. Service temporarily unavailable.")
                self.close_when_done()
                return
            super().handle()

        def pre_process_command(self, line, cmd, arg):
            if log:
                log.write("PASS ****\n" if cmd == "PASS" else line + "\n")
            return super().pre_process_command(line, cmd, arg)

        def ftp_RETR(self, file):
            name = posixpath.basename(file)
            if name in held:
                return None  # the client waits for an answer that never comes
            if name in delays:
                self.ioloop.call_later(delays[name] / 1000.0, super().ftp_RETR, file)
                return None
            return super().ftp_RETR(file)

    return FieldHandler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("user")
    parser.add_argument("password")
    parser.add_argument("portfile")
    parser.add_argument("--throttle", type=int, default=0, help="bytes per second sent")
    parser.add_argument("--log", help="file to write each command received to")
    parser.add_argument("--hold", action="append", default=[], help="RETR of NAME never answered")
    parser.add_argument("--delay", action="append", default=[], help="NAME:MILLISECONDS")
    parser.add_argument("--busy", help="file holding how many connections to turn away")
    args = parser.parse_args()
    logging.basicConfig(level=logging.WARNING)

    delays = {}
    for item in args.delay:
        name, ms = item.rsplit(":", 1)
        delays[name] = int(ms)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elr")
    handler = field_handler(args.log, set(args.hold), delays, args.busy)
    handler.authorizer = authorizer
    handler.banner = "Versao demo server ready."
    if args.throttle:
        dtp = ThrottledDTPHandler
        dtp.read_limit = args.throttle
        dtp.write_limit = args.throttle
        handler.dtp_handler = dtp
    server = FTPServer(("127.0.0.1", 0), handler)
    with open(args.portfile + ".tmp", "w") as out:
        out.write(str(server.address[1]))
    os.replace(args.portfile + ".tmp", args.portfile)
    server.serve_forever()


if __name__ == "__main__":
    main()
