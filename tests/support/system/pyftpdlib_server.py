"""An FTP server for the peer tests: pyftpdlib on 127.0.0.1, an ephemeral port.

Usage: pyftpdlib_server.py ROOT USER PASSWORD [PERM [CUT_AFTER [RENAME [STALL_AFTER
                                                [COMMAND_LOG]]]]]
PERM are pyftpdlib's permission letters ("elr", read only, by default;
"elradfmw" may also upload, rename, delete and make folders). With CUT_AFTER
the server closes the data connection of every upload once it has received
that many bytes, as a connection lost mid-upload (0: never). With RENAME
"no-replace" a rename onto an existing name is refused, as Windows' own
servers refuse it; with "busy-then-drop" the first rename of a live file
(onto an existing name, or aside) is refused as a file held by another
process, and the connection is dropped at the command after it; with "drop-after-rename-in" the connection
is dropped right after the first rename that puts a file under its name, as a
publish cut off after its first file went in ("replace", the default: renames
replace).
With STALL_AFTER every upload stops being read once that many bytes have
arrived, as over a link gone quiet (0: never).
With COMMAND_LOG every command line received is added to that file as it
arrives (a password as "PASS ****"), so that a test can tell which files a
client fetched.
Prints the port on the first line of stdout once it listens, or "skip: why"
when pyftpdlib is not installed, then serves until it is terminated.
"""
import logging
import os
import sys

try:
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import DTPHandler, FTPHandler
    from pyftpdlib.servers import FTPServer
except ImportError as error:
    print("skip: %s" % error, flush=True)
    sys.exit(0)


def cutting_dtp_handler(cut_after):
    class CuttingDTPHandler(DTPHandler):
        def handle_read(self):
            DTPHandler.handle_read(self)
            if self.receive and not self._closed and self.tot_bytes_received >= cut_after:
                self._resp = ("426 Connection closed; transfer aborted.", logging.warning)
                self.close()

        # The base class reads through this alias of its own handle_read.
        handle_read_event = handle_read

    return CuttingDTPHandler


def stalling_dtp_handler(stall_after):
    class StallingDTPHandler(DTPHandler):
        def handle_read(self):
            DTPHandler.handle_read(self)
            if self.receive and not self._closed and self.tot_bytes_received >= stall_after:
                # Nothing more is read: the client's sends wait for room.
                self.modify_ioloop_events(0)

        handle_read_event = handle_read

    return StallingDTPHandler


class BusyThenDropHandler(FTPHandler):
    refused_once = False
    drop_next = False

    def ftp_RNTO(self, path):
        # A live file renamed: onto its name, or aside before a new one goes in.
        live = self._rnfr and (os.path.exists(path) or
                               not self._rnfr.endswith(".versao-partial.sig"))
        if live and not BusyThenDropHandler.refused_once:
            BusyThenDropHandler.refused_once = True
            self._rnfr = None
            self.drop_next = True
            self.respond("550 The process cannot access the file because it is being used by "
                         "another process.")
            return None
        return FTPHandler.ftp_RNTO(self, path)

    def pre_process_command(self, line, cmd, arg):
        if self.drop_next:
            self.close()
            return None
        return FTPHandler.pre_process_command(self, line, cmd, arg)


class DropAfterRenameInHandler(FTPHandler):
    """Closes the connection once, right after the first rename that puts a
    file under a name other than a publish's aside: a publish cut off after
    its first file went in."""
    dropped = False

    def ftp_RNTO(self, path):
        result = FTPHandler.ftp_RNTO(self, path)
        if not DropAfterRenameInHandler.dropped and not path.endswith(".versao-prev.sig"):
            DropAfterRenameInHandler.dropped = True
            self.close()
        return result


def command_logging_handler(base, path):
    class CommandLoggingHandler(base):
        def pre_process_command(self, line, cmd, arg):
            with open(path, "a", encoding="utf-8", errors="replace") as log:
                log.write(("PASS ****" if cmd == "PASS" else line) + "\n")
            return base.pre_process_command(self, line, cmd, arg)

    return CommandLoggingHandler


class NoReplaceHandler(FTPHandler):
    def ftp_RNTO(self, path):
        if self._rnfr and os.path.exists(path):
            self._rnfr = None
            self.respond("550 Cannot create a file when that file already exists.")
            return None
        return FTPHandler.ftp_RNTO(self, path)


def main():
    root, user, password = sys.argv[1:4]
    perm = sys.argv[4] if len(sys.argv) > 4 else "elr"
    logging.basicConfig(level=logging.ERROR)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm=perm)
    handler = {"no-replace": NoReplaceHandler,
               "busy-then-drop": BusyThenDropHandler,
               "drop-after-rename-in": DropAfterRenameInHandler}.get((sys.argv[6:7] or ["replace"])[0],
                                                          FTPHandler)
    handler.authorizer = authorizer
    if len(sys.argv) > 5 and int(sys.argv[5]) > 0:
        handler.dtp_handler = cutting_dtp_handler(int(sys.argv[5]))
    if len(sys.argv) > 7 and int(sys.argv[7]) > 0:
        handler.dtp_handler = stalling_dtp_handler(int(sys.argv[7]))
    if len(sys.argv) > 8 and sys.argv[8]:
        handler = command_logging_handler(handler, sys.argv[8])
    # A refused login answers at once; the tests need no brute-force guard.
    handler.auth_failed_timeout = 0
    server = FTPServer(("127.0.0.1", 0), handler)
    print(server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
