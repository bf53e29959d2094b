"""An FTP server for the peer tests: pyftpdlib on 127.0.0.1, an ephemeral port.

Usage: pyftpdlib_server.py ROOT USER PASSWORD
Prints the port on the first line of stdout once it listens, or "skip: why"
when pyftpdlib is not installed, then serves until it is terminated.
"""
import logging
import sys

try:
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
except ImportError as error:
    print("skip: %s" % error, flush=True)
    sys.exit(0)


def main():
    root, user, password = sys.argv[1:4]
    logging.basicConfig(level=logging.ERROR)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elr")
    handler = FTPHandler
    handler.authorizer = authorizer
    # A refused login answers at once; the tests need no brute-force guard.
    handler.auth_failed_timeout = 0
    server = FTPServer(("127.0.0.1", 0), handler)
    print(server.address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
