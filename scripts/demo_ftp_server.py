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

As a hostile server it can instead send blank lines, 40 bytes a second, and
never the greeting (--blank-greeting); list a name many times in the name
listing of a folder (--repeat FOLDER/NAME:COUNT, the folder's own names
first); and answer RETR of a name with a refusal (--refuse NAME:CODE).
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


def field_handler(log_path, held, delays, busy_path, hostile):
    log = open(log_path, "a", buffering=1) if log_path else None

    class FieldHandler(FTPHandler):
        def handle(self):
            if hostile.blank_greeting:
                self.blank_lines = self.ioloop.call_every(0.05, self.push_blank_lines)
                return
            if take_busy_turn(busy_path):
                if log:
                    log.write("(turned away: busy)\n")
                self.respond("421 Too many connections. Service temporarily unavailable.")
                self.close_when_done()
                return
            super().handle()

        def push_blank_lines(self):
            if self.connected:
                self.push("\r\n")
            else:
                self.blank_lines.cancel()

        def ftp_NLST(self, path):
            repeats = hostile.repeats.get(os.path.basename(path.rstrip("/")))
            if not repeats or not self.fs.isdir(path):
                return super().ftp_NLST(path)
            names = sorted(self.run_as_current_user(self.fs.listdir, path))
            names += [name for name, count in repeats for _ in range(count)]
            self.push_dtp_data(("\r\n".join(names) + "\r\n").encode(), cmd="NLST")
            return path

        def pre_process_command(self, line, cmd, arg):
            if log:
                log.write("PASS ****\n" if cmd == "PASS" else line + "\n")
            return super().pre_process_command(line, cmd, arg)

        def ftp_RETR(self, file):
            name = posixpath.basename(file)
            if name in hostile.refusals:
                self.respond("%s Refused for this name." % hostile.refusals[name])
                return None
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
    parser.add_argument("--blank-greeting", action="store_true",
                        help="blank lines at 40 bytes a second, never a greeting")
    parser.add_argument("--repeat", action="append", default=[],
                        help="FOLDER/NAME:COUNT, NAME listed COUNT more times in FOLDER")
    parser.add_argument("--refuse", action="append", default=[],
                        help="NAME:CODE, RETR of NAME answered with CODE")
    args = parser.parse_args()
    logging.basicConfig(level=logging.WARNING)

    delays = {}
    for item in args.delay:
        name, ms = item.rsplit(":", 1)
        delays[name] = int(ms)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elr")
    hostile = argparse.Namespace(blank_greeting=args.blank_greeting, repeats={}, refusals={})
    for item in args.repeat:
        where, count = item.rsplit(":", 1)
        folder, name = where.split("/", 1)
        hostile.repeats.setdefault(folder, []).append((name, int(count)))
    for item in args.refuse:
        name, code = item.rsplit(":", 1)
        hostile.refusals[name] = code
    handler = field_handler(args.log, set(args.hold), delays, args.busy, hostile)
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
