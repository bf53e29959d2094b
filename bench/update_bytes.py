#!/usr/bin/python3
"""What an update moves: the bytes the server sent and the time of a whole
update, for each way the new build can arrive, on real release pairs.

Pairs (old build installed, new build released):
- Debian's libcrypto.so.3 from libssl3 3.0.17 to 3.0.20, and Debian's ssh
  from openssh-client 9.2p1 deb12u9 to deb12u10, fetched with
  `apt-get download` into build/bench/debs by this script;
- Versao.exe built at an older commit (--old-commit, built once into
  build/bench/) and the current build/windows/Versao.exe.

Ways, each against a server of the benchmark's own (pyftpdlib, counting the
bytes of every data connection):
- literal: both whole executables, kestrune.exe and kestrunen.exe, fetched
  with curl, as the literal flow fetches them (no checks: a lower bound of
  its time);
- patch, packed, plain: the built `versao` updating an installation of the
  old build from a release whose manifest lists a zstd --patch-from patch
  and a packed copy, only the packed copy, or neither (rule 17 saves the
  server copy in all three).
Each way is also timed on a link paced at 2 Mbit/s by the same server.
Times of `versao` have its two mandated pauses of 2 s taken off.

Prints a table and the goals as ratios:
- bytes of the patch way at most 5% of the literal flow's;
- time on the paced link of the patch way at most 1/10 of the literal's;
- the decoder's peak RSS (the updater's peak on the patch way less its peak
  on the plain way, which decodes nothing) at most twice the build's size
  plus 8 MiB; the whole process's peak is printed beside it.
A benchmark, not a test: nothing is asserted.

Usage: bench/update_bytes.py [--versao build/linux/versao]
       [--old-commit 6f2c561] [--pairs crypto,ssh,versao]
"""
import argparse
import base64
import glob
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ftp_throughput import MIB, SOURCE, free_port, scratch_folder, wait_listening  # noqa: E402

SITE = "bench.example"
USER, PASSWORD = "bench", "Bench12!x"
MANDATED_PAUSES = 4.0
PACED_BYTES_PER_SECOND = 2_000_000 // 8
BENCH = os.path.join(SOURCE, "build", "bench")

# A pyftpdlib server that writes, for every data connection, the bytes it
# sent, and can pace them.
SERVER = r"""
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer
root, port, user, password, rate, log = sys.argv[1:7]
counts = open(log, "a", buffering=1)
class Counting(ThrottledDTPHandler):
    write_limit = int(rate) or 0
    def send(self, data):
        sent = super().send(data)
        self.bench_sent = getattr(self, "bench_sent", 0) + (sent or 0)
        return sent
    def close(self):
        counts.write("%d\n" % getattr(self, "bench_sent", 0))
        self.bench_sent = 0
        super().close()
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elr")
class Handler(FTPHandler):
    pass
Handler.authorizer = authorizer
Handler.dtp_handler = Counting
Handler.use_sendfile = False
FTPServer(("127.0.0.1", int(port)), Handler).serve_forever()
"""


class Server:
    def __init__(self, root, rate, log):
        self.port = free_port()
        self.log = log
        self.process = subprocess.Popen(
            ["/usr/bin/python3", "-c", SERVER, root, str(self.port), USER, PASSWORD, str(rate),
             log], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_listening(self.port)

    def sent(self):
        with open(self.log) as counts:
            return sum(int(line) for line in counts if line.strip())

    def stop(self):
        self.process.terminate()
        self.process.wait()


def debian_pair(package, old, new, member):
    folder = os.path.join(BENCH, "debs")
    os.makedirs(folder, exist_ok=True)
    builds = []
    for version in (old, new):
        target = os.path.join(folder, "%s_%s" % (package, version.replace(":", "%3a")))
        if not os.path.isdir(target):
            fetched = tempfile.mkdtemp(dir=folder)
            subprocess.run(["apt-get", "download", "-q", "-o", "APT::Sandbox::User=root",
                            "%s=%s" % (package, version)],
                           cwd=fetched, check=True, stdout=subprocess.DEVNULL)
            subprocess.run(["dpkg-deb", "-x", glob.glob(os.path.join(fetched, "*.deb"))[0],
                            target], check=True)
            shutil.rmtree(fetched)
        with open(os.path.join(target, member), "rb") as data:
            builds.append(data.read())
    return builds


def versao_pair(commit):
    old = os.path.join(BENCH, "versao-" + commit, "Versao.exe")
    if not os.path.exists(old):
        tree = os.path.join(BENCH, "tree-" + commit)
        if not os.path.isdir(tree):
            subprocess.run(["git", "-C", SOURCE, "worktree", "add", "--detach", tree, commit],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        build = os.path.join(tree, "build", "windows")
        subprocess.run(["cmake", "--preset", "windows", "-DVERSAO_TESTS=OFF"], cwd=tree,
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "--target", "Versao", "-j",
                        str(os.cpu_count())], check=True, stdout=subprocess.DEVNULL)
        os.makedirs(os.path.dirname(old), exist_ok=True)
        shutil.copy(os.path.join(build, "Versao.exe"), old)
        subprocess.run(["git", "-C", SOURCE, "worktree", "remove", "--force", tree], check=True)
    new = os.path.join(SOURCE, "build", "windows", "Versao.exe")
    if not os.path.exists(new):
        raise RuntimeError("build/windows/Versao.exe is missing: build the windows preset first")
    builds = []
    for path in (old, new):
        with open(path, "rb") as data:
            builds.append(data.read())
    return builds


def frames(scratch, old, new):
    old_path, new_path = os.path.join(scratch, "old"), os.path.join(scratch, "new")
    for path, data in ((old_path, old), (new_path, new)):
        with open(path, "wb") as out:
            out.write(data)
    window = max(len(old), len(new)).bit_length()
    patch, packed = new_path + ".patch.zst", new_path + ".zst"
    subprocess.run(["zstd", "-q", "-f", "-19", "--single-thread", "--long=%d" % max(window, 10),
                    "--patch-from=" + old_path, new_path, "-o", patch], check=True,
                   stderr=subprocess.DEVNULL)
    subprocess.run(["zstd", "-q", "-f", "-19", "--long", new_path, "-o", packed], check=True)
    with open(patch, "rb") as a, open(packed, "rb") as b:
        return a.read(), b.read()


def make_key(scratch):
    """A maker's key in `scratch`: its PEM path and the SigningKey setting."""
    key = os.path.join(scratch, "key.pem")
    subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout",
                    "-out", key], check=True)
    spki = subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"],
                          check=True, capture_output=True).stdout
    return key, base64.b64encode(spki).decode()


def entry(kind, data, path, base=None):
    digest = hashlib.sha256(data).hexdigest()
    if kind == "file":
        return "file %d %s - %s" % (len(data), digest, path)
    if kind == "patch":
        return "patch %d %s %s %s" % (len(data), digest, hashlib.sha256(base).hexdigest(), path)
    return "packed %d %s %s" % (len(data), digest, path)


def publish(root, key, old, new, patch, packed, way):
    client = os.path.join(root, SITE, "web", "cliente")
    shutil.rmtree(os.path.join(root, SITE), ignore_errors=True)
    os.makedirs(client)
    files = {"kestrune.exe": new, "kestrunen.exe": new, "kestrunen.exe.patch.zst": patch,
             "kestrunen.exe.zst": packed}
    for name, data in files.items():
        with open(os.path.join(client, name), "wb") as out:
            out.write(data)
    lines = ["versao-release 1", "serial 1", entry("file", new, "cliente/kestrunen.exe"),
             entry("file", new, "cliente/kestrune.exe")]
    if way == "patch":
        lines.append(entry("patch", patch, "cliente/kestrunen.exe.patch.zst", old))
    if way in ("patch", "packed"):
        lines.append(entry("packed", packed, "cliente/kestrunen.exe.zst"))
    manifest = os.path.join(client, "release.manifest")
    with open(manifest, "w") as out:
        out.write("\n".join(lines) + "\n")
    subprocess.run(["openssl", "dgst", "-sha256", "-sign", key, "-out", manifest + ".sig",
                    manifest], check=True)


def write_settings(folder, port, user, password, signing_key, site=SITE):
    """The installation's versao.ini: one password for every slot, private."""
    lines = ["[update]", "ServerHost=127.0.0.1", "ServerPort=%d" % port,
             "ServerUserName=" + user]
    lines += ["ServerPassword%d=%s" % (slot, password) for slot in range(1, 9)]
    lines += ["RemoteSiteFolder=" + site, "SupportContact=Bench ou b@example.com",
              "SigningKey=" + signing_key, ""]
    ini = os.path.join(folder, "versao.ini")
    with open(ini, "w") as out:
        out.write("\n".join(lines))
    os.chmod(ini, 0o600)


def run_versao(scratch, versao, server, signing_key, old, new):
    folder = tempfile.mkdtemp(dir=scratch)
    shutil.copy(versao, os.path.join(folder, "versao"))
    with open(os.path.join(folder, "kestrune.exe"), "wb") as out:
        out.write(old)
    write_settings(folder, server.port, USER, PASSWORD, signing_key)
    with tempfile.NamedTemporaryFile("r") as rss:
        start = time.perf_counter()
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", rss.name,
                        os.path.join(folder, "versao")], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        seconds = time.perf_counter() - start - MANDATED_PAUSES
        peak_kib = int(rss.read().split()[-1])
    with open(os.path.join(folder, "kestrune.exe"), "rb") as data:
        if data.read() != new:
            raise RuntimeError("the updater did not put the new build in place")
    shutil.rmtree(folder)
    return seconds, peak_kib


def run_literal(scratch, server):
    folder = tempfile.mkdtemp(dir=scratch)
    base = "ftp://127.0.0.1:%d/%s/web/cliente/" % (server.port, SITE)
    start = time.perf_counter()
    for name in ("kestrune.exe", "kestrunen.exe"):
        subprocess.run(["curl", "--disable-epsv", "-s", "-S", "-u", USER + ":" + PASSWORD,
                        "-o", os.path.join(folder, name), base + name], check=True)
    seconds = time.perf_counter() - start
    shutil.rmtree(folder)
    return seconds, 0


def measure(scratch, root, way, rate, versao, signing_key, old, new):
    log = os.path.join(scratch, "sent-%s-%d.log" % (way, rate))
    open(log, "w").close()
    server = Server(root, rate, log)
    try:
        if way == "literal":
            seconds, peak = run_literal(scratch, server)
        else:
            seconds, peak = run_versao(scratch, versao, server, signing_key, old, new)
        time.sleep(0.2)  # the server writes a connection's count as it closes
        return server.sent(), seconds, peak
    finally:
        server.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--versao", default=os.path.join(SOURCE, "build", "linux", "versao"))
    parser.add_argument("--old-commit", default="6f2c561")
    parser.add_argument("--pairs", default="crypto,ssh,versao")
    args = parser.parse_args()
    pairs = {
        "crypto": lambda: debian_pair("libssl3", "3.0.17-1~deb12u2", "3.0.20-1~deb12u2",
                                      "usr/lib/x86_64-linux-gnu/libcrypto.so.3"),
        "ssh": lambda: debian_pair("openssh-client", "1:9.2p1-2+deb12u9",
                                   "1:9.2p1-2+deb12u10", "usr/bin/ssh"),
        "versao": lambda: versao_pair(args.old_commit),
    }
    scratch = scratch_folder("versao-bytes-bench-")
    try:
        key, signing_key = make_key(scratch)
        root = os.path.join(scratch, "root")
        print("%-7s %-8s %12s %7s %9s %11s %9s" % ("pair", "way", "bytes sent", "share",
                                                   "seconds", "paced (s)", "peak RSS"))
        for name in args.pairs.split(","):
            old, new = pairs[name]()
            patch, packed = frames(scratch, old, new)
            results = {}
            for way in ("literal", "patch", "packed", "plain"):
                publish(root, key, old, new, patch, packed, "plain" if way == "literal" else way)
                sent, seconds, peak = measure(scratch, root, way, 0, args.versao, signing_key,
                                              old, new)
                _, paced, _ = measure(scratch, root, way, PACED_BYTES_PER_SECOND, args.versao,
                                      signing_key, old, new)
                results[way] = (sent, seconds, paced, peak)
            literal = results["literal"]
            for way, (sent, seconds, paced, peak) in results.items():
                print("%-7s %-8s %12d %6.1f%% %9.3f %11.3f %8.1fM" % (
                    name, way, sent, 100.0 * sent / literal[0], seconds, paced,
                    peak / 1024.0))
            sent, _, paced, peak = results["patch"]
            decoder = (peak - results["plain"][3]) / 1024.0
            limit_mib = 2 * len(new) / MIB + 8
            print("%-7s goals: patch bytes %.1f%% of the literal (goal <= 5%%), paced time "
                  "%.3f of the literal's (goal <= 0.1), decoder's peak RSS %.1f MiB for a %.1f MiB "
                  "build (goal <= %.1f MiB; the whole process %.1f MiB)" % (
                      name, 100.0 * sent / literal[0], paced / literal[2], decoder,
                      len(new) / MIB, limit_mib, peak / 1024.0), flush=True)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
