#!/usr/bin/python3
"""FTP download throughput: versao-tool fetch against curl and Python's ftplib.

Serves 1 MiB, 100 MiB and 1 GiB files from vsftpd and from pyftpdlib on
127.0.0.1 (in /dev/shm when it exists, so the disk stays out of it) and
downloads each with every client in turn, the order rotated every round.
Prints per client the median MiB/s with min-max, the peak RSS, and the median
of the per-round ratios to curl. A benchmark, not a test: nothing is asserted.

Usage: bench/ftp_throughput.py [--tool PATH] [--rounds N] [--sizes 1,100,1024]
       [--servers vsftpd,pyftpdlib]
Run it with /usr/bin/python3 (Debian's, which has pyftpdlib).
"""
import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
USER = "bench"
PASSWORD = "Bench12!"
MIB = 1024 * 1024

FTPLIB_CLIENT = r"""
import ftplib, sys
host, port, user, password, name, local = sys.argv[1:7]
ftp = ftplib.FTP()
ftp.connect(host, int(port))
ftp.login(user, password)
with open(local, "wb") as out:
    ftp.retrbinary("RETR " + name, out.write, blocksize=32768)
ftp.quit()
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, deadline=10.0):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.01)
    raise RuntimeError("server on port %d did not start" % port)


class Pyftpdlib:
    name = "pyftpdlib"
    user, password = USER, PASSWORD

    def __init__(self, root, writable=False):
        script = os.path.join(SOURCE, "tests", "support", "system", "pyftpdlib_server.py")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", script, root, USER, PASSWORD,
             "elradfmw" if writable else "elr"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline().strip()
        if not line.isdigit():
            self.stop()
            raise RuntimeError("pyftpdlib: " + (line or "did not start"))
        self.port = int(line)

    def stop(self):
        self.process.terminate()
        self.process.wait()


class Vsftpd:
    name = "vsftpd"
    user, password = "anonymous", "guest"

    def __init__(self, root, writable=False):
        if not os.access("/usr/sbin/vsftpd", os.X_OK):
            raise RuntimeError("vsftpd is not installed")
        self.port = free_port()
        self.config = root + ".vsftpd.conf"
        with open(self.config, "w") as out:
            out.write("\n".join([
                "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1",
                "listen_port=%d" % self.port, "background=NO",
                "run_as_launching_user=YES", "seccomp_sandbox=NO",
                "anonymous_enable=YES", "no_anon_password=YES",
                "anon_root=" + root, "local_enable=NO",
                "pasv_enable=YES", "xferlog_enable=NO"] + (
                    ["write_enable=YES", "anon_upload_enable=YES", "anon_mkdir_write_enable=YES",
                     "anon_other_write_enable=YES", "anon_umask=022", ""] if writable
                    else ["write_enable=NO", ""])))
        self.process = subprocess.Popen(
            ["/usr/sbin/vsftpd", self.config], stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        wait_listening(self.port)

    def stop(self):
        # The listener and the session processes it forked.
        os.killpg(self.process.pid, 15)
        self.process.wait()
        os.unlink(self.config)


def run_measured(argv, env=None):
    """Wall seconds and peak RSS (KiB) of one run; fails on a non-zero exit.

    GNU time measures the RSS: a child forked from this Python process would
    count the parent's memory in its own high-water mark.
    """
    with tempfile.NamedTemporaryFile("r") as rss_file:
        start = time.perf_counter()
        process = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss_file.name] + argv,
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
        if process.returncode != 0:
            raise RuntimeError("%s failed (%d): %s" % (argv[0], process.returncode,
                                                       process.stderr.decode(errors="replace")))
        return seconds, int(rss_file.read().split()[-1])


def clients(tool, server, name, local):
    url_path = "ftp://%s@127.0.0.1:%d/%s" % (server.user, server.port, name)
    env = dict(os.environ, VERSAO_FTP_PASSWORD=server.password)
    return [
        ("versao", [tool, "fetch", url_path, local], env),
        ("curl", ["curl", "--disable-epsv", "-s", "-S", "-u",
                  "%s:%s" % (server.user, server.password), "-o", local,
                  "ftp://127.0.0.1:%d/%s" % (server.port, name)], None),
        ("ftplib", ["/usr/bin/python3", "-c", FTPLIB_CLIENT, "127.0.0.1",
                    str(server.port), server.user, server.password, name, local], None),
    ]


def scratch_folder(prefix):
    """A temporary folder in memory (/dev/shm) when there is one, so that the
    disk stays out of the figures."""
    base = "/dev/shm" if os.path.isdir("/dev/shm") else None
    return tempfile.mkdtemp(prefix=prefix, dir=base)


def add_tool_arguments(parser):
    parser.add_argument("--tool", default=os.path.join(SOURCE, "build", "linux", "versao-tool"))
    parser.add_argument("--servers", default="vsftpd,pyftpdlib")


def checked_tool(path):
    if not os.access(path, os.X_OK):
        sys.exit("no versao-tool at %s (--tool PATH)" % path)
    return path


def started_servers(names, root_of, **options):
    """Each of the comma-separated servers that starts, as (name, server),
    stopped once the caller moves on; one that cannot start is skipped with a
    line saying why."""
    kinds = {"vsftpd": Vsftpd, "pyftpdlib": Pyftpdlib}
    for name in names.split(","):
        try:
            server = kinds[name](root_of(name), **options)
        except RuntimeError as error:
            print("skipping %s: %s" % (name, error))
            continue
        try:
            yield name, server
        finally:
            server.stop()


def make_file(path, size):
    block = os.urandom(MIB)
    with open(path, "wb") as out:
        for _ in range(size // MIB):
            out.write(block)


def bench(tool, server, name, size, rounds, scratch):
    local = os.path.join(scratch, "download.bin")
    results = {}
    ratios = {}
    for round_number in range(rounds):
        order = clients(tool, server, name, local)
        shift = round_number % len(order)
        order = order[shift:] + order[:shift]
        this_round = {}
        for client, argv, env in order:
            if os.path.exists(local):
                os.unlink(local)
            seconds, rss = run_measured(argv, env)
            if os.path.getsize(local) != size:
                raise RuntimeError("%s got %d bytes of %d" % (client, os.path.getsize(local), size))
            results.setdefault(client, []).append((seconds, rss))
            this_round[client] = seconds
        for client, seconds in this_round.items():
            ratios.setdefault(client, []).append(this_round["curl"] / seconds)
    os.unlink(local)
    return results, ratios


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    add_tool_arguments(parser)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--sizes", default="1,100,1024", help="MiB, comma-separated")
    args = parser.parse_args()
    tool = checked_tool(args.tool)

    scratch = scratch_folder("versao-bench-")
    root = os.path.join(scratch, "root")
    os.mkdir(root)
    summary = []
    try:
        sizes = [int(s) for s in args.sizes.split(",")]
        for size_mib in sizes:
            make_file(os.path.join(root, "f%d.bin" % size_mib), size_mib * MIB)
        for server_name, server in started_servers(args.servers, lambda name: root):
            for size_mib in sizes:
                results, ratios = bench(tool, server, "f%d.bin" % size_mib, size_mib * MIB,
                                        args.rounds, scratch)
                print("\n%s, %d MiB, %d rounds" % (server_name, size_mib, args.rounds))
                for client, runs in results.items():
                    speeds = [size_mib / seconds for seconds, _ in runs]
                    walls = [seconds * 1000 for seconds, _ in runs]
                    rss = max(r for _, r in runs) / 1024
                    ratio = statistics.median(ratios[client])
                    print("  %-7s %8.1f MiB/s (%.1f-%.1f)  wall %7.1f ms  peak RSS %5.1f MiB"
                          "  x curl %.2f" % (client, statistics.median(speeds), min(speeds),
                                             max(speeds), statistics.median(walls), rss, ratio))
                    if client == "versao":
                        summary.append((server_name, size_mib, ratio,
                                        statistics.median(walls), rss))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("\nversao-tool fetch against curl (median of per-round ratios; >1 is faster):")
    for server_name, size_mib, ratio, wall, rss in summary:
        print("  %-9s %5d MiB  x curl %.2f  wall %.1f ms  peak RSS %.1f MiB"
              % (server_name, size_mib, ratio, wall, rss))


if __name__ == "__main__":
    main()
