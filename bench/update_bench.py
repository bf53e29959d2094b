#!/usr/bin/python3
"""A whole update against fetching the same files by hand.

Serves a release with a 256 MiB "kestrunen.exe", listed in its signed
manifest, from vsftpd (or pyftpdlib) on 127.0.0.1 and, in alternating order
each round, times
- the built `versao` updating a fresh installation, less its mandated pauses
  (two of 2 s: after the backup move and after the swap), and
- curl fetching the manifest, its signature, "kestrune.exe" and
  "kestrunen.exe", plus `openssl dgst -sha256 -verify` of the manifest and
  `sha256sum` of the new build (the checks the updater makes), and
- the same by hand with the new build then flushed to the disk (`sync`),
  which the updater does before the new build takes the application's name.
Prints each round and the median ratios updater / by hand last.
A benchmark, not a test: nothing is asserted.

Usage: bench/update_bench.py [--versao build/linux/versao] [--rounds 5]
       [--size-mib 256] [--server vsftpd|pyftpdlib]
"""
import argparse
import base64
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ftp_throughput import MIB, SOURCE, Pyftpdlib, Vsftpd, scratch_folder  # noqa: E402

SITE = "bench.example"
MANDATED_PAUSES = 4.0


def release(root, scratch, size_mib):
    client = os.path.join(root, SITE, "web", "cliente")
    os.makedirs(client)
    key = os.path.join(scratch, "key.pem")
    subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", key],
                   check=True)
    pub = os.path.join(scratch, "pub.pem")
    subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-out", pub], check=True)
    spki = subprocess.run(["openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"],
                          check=True, capture_output=True).stdout
    app = os.path.join(SOURCE, "build", "linux", "tests", "fake_kestrune_2_0")
    new = os.path.join(client, "kestrunen.exe")
    shutil.copy(app, os.path.join(client, "kestrune.exe"))
    with open(new, "wb") as out, open(app, "rb") as head:
        out.write(head.read())
        block = os.urandom(MIB)
        for _ in range(size_mib):
            out.write(block)
    lines = ["versao-release 1", "serial 1"]
    for name in ("kestrunen.exe", "kestrune.exe"):
        path = os.path.join(client, name)
        digest = hashlib.sha256()
        with open(path, "rb") as data:
            for block in iter(lambda: data.read(MIB), b""):
                digest.update(block)
        lines.append("file %d %s - cliente/%s" % (os.path.getsize(path), digest.hexdigest(), name))
    manifest = os.path.join(client, "release.manifest")
    with open(manifest, "w") as out:
        out.write("\n".join(lines) + "\n")
    subprocess.run(["openssl", "dgst", "-sha256", "-sign", key, "-out", manifest + ".sig",
                    manifest], check=True)
    return pub, base64.b64encode(spki).decode()


def installation(scratch, versao, server, signing_key):
    folder = tempfile.mkdtemp(dir=scratch)
    shutil.copy(versao, os.path.join(folder, "versao"))
    shutil.copy(os.path.join(SOURCE, "build", "linux", "tests", "fake_kestrune_1_0"),
                os.path.join(folder, "kestrune.exe"))
    password = server.password or "guest@"
    lines = ["[update]", "ServerHost=127.0.0.1", "ServerPort=%d" % server.port,
             "ServerUserName=" + server.user]
    lines += ["ServerPassword%d=%s" % (slot, password) for slot in range(1, 9)]
    lines += ["RemoteSiteFolder=" + SITE, "SupportContact=Bench (11) 5555-5555 ou b@example.com",
              "SigningKey=" + signing_key, ""]
    ini = os.path.join(folder, "versao.ini")
    with open(ini, "w") as out:
        out.write("\n".join(lines))
    os.chmod(ini, 0o600)
    return folder


def time_updater(folder):
    start = time.perf_counter()
    subprocess.run([os.path.join(folder, "versao")], stdin=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    seconds = time.perf_counter() - start
    with open(os.path.join(folder, "kestrune.exe"), "rb") as new:
        if new.seek(0, 2) < MIB:
            raise RuntimeError("the updater did not put the new build in place")
    # The started build writes its marker after the updater has ended; the
    # folder goes once it has.
    marker = os.path.join(folder, "started.txt")
    deadline = time.monotonic() + 10
    while not os.path.exists(marker) and time.monotonic() < deadline:
        time.sleep(0.01)
    time.sleep(0.05)
    shutil.rmtree(folder)
    return seconds - MANDATED_PAUSES


def time_by_hand(scratch, server, pub, flush):
    folder = tempfile.mkdtemp(dir=scratch)
    base = "ftp://127.0.0.1:%d/%s/web/cliente/" % (server.port, SITE)
    auth = "%s:%s" % (server.user, server.password or "guest@")
    start = time.perf_counter()
    for name in ("release.manifest.sig", "release.manifest", "kestrune.exe", "kestrunen.exe"):
        subprocess.run(["curl", "--disable-epsv", "-s", "-S", "-u", auth, "-o",
                        os.path.join(folder, name), base + name], check=True)
    subprocess.run(["openssl", "dgst", "-sha256", "-verify", pub, "-signature",
                    os.path.join(folder, "release.manifest.sig"),
                    os.path.join(folder, "release.manifest")],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["sha256sum", os.path.join(folder, "kestrunen.exe")], check=True,
                   stdout=subprocess.DEVNULL)
    if flush:
        subprocess.run(["sync", os.path.join(folder, "kestrunen.exe")], check=True)
    seconds = time.perf_counter() - start
    shutil.rmtree(folder)
    return seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--versao", default=os.path.join(SOURCE, "build", "linux", "versao"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--size-mib", type=int, default=256)
    parser.add_argument("--server", default="vsftpd")
    args = parser.parse_args()
    scratch = scratch_folder("versao-update-bench-")
    try:
        root = os.path.join(scratch, "root")
        pub, signing_key = release(root, scratch, args.size_mib)
        server = {"vsftpd": Vsftpd, "pyftpdlib": Pyftpdlib}[args.server](root)
        ratios, flushed_ratios = [], []
        try:
            for round_number in range(args.rounds):
                if round_number % 2 == 0:
                    ours = time_updater(installation(scratch, args.versao, server, signing_key))
                    theirs = time_by_hand(scratch, server, pub, False)
                    flushed = time_by_hand(scratch, server, pub, True)
                else:
                    flushed = time_by_hand(scratch, server, pub, True)
                    theirs = time_by_hand(scratch, server, pub, False)
                    ours = time_updater(installation(scratch, args.versao, server, signing_key))
                ratios.append(ours / theirs)
                flushed_ratios.append(ours / flushed)
                print("round %d: updater %.3f s (pauses taken off), by hand %.3f s, by hand with "
                      "sync %.3f s, ratios %.3f and %.3f"
                      % (round_number + 1, ours, theirs, flushed, ratios[-1], flushed_ratios[-1]),
                      flush=True)
        finally:
            server.stop()
        print("update of %d MiB from %s: median ratio updater / (curl + openssl + sha256sum) = "
              "%.3f (min %.3f, max %.3f); with the by-hand build synced: %.3f"
              % (args.size_mib, args.server, statistics.median(ratios), min(ratios), max(ratios),
                 statistics.median(flushed_ratios)))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
