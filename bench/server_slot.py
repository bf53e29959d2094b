#!/usr/bin/python3
"""What a maker's server carries: an installation that is already current,
and release day, against a local vsftpd with a slot limit.

Figures, each from the built `versao` (and from `versao` built at an older
commit, --old-commit, built once into build/bench/ and kept):
- bytes the server sent (vsftpd's transfer log) for one run of an
  installation that is already current, this build against the older one;
- wall time from the updater's start to the application's start, for an
  already-current run and for an update (the update's two 2 s pauses
  included: they are the swap's own);
- release day: N installations of the old build (each with the backup and
  server copy an earlier update left) started at once against vsftpd with
  max_clients=20: how many were updated by their first run, and how many
  rounds of runs until all were; every installation checked to hold the old
  or the new build whole;
- every day: the same N, now current, started at once: how many started
  their application in the first run, and the build bytes the server sent.

The build is a shell script padded with random bytes, so that "started" is
the script writing its start time beside itself.
A benchmark, not a test: nothing is asserted.

Usage: bench/server_slot.py [--versao build/linux/versao] [--old-commit 10f678b]
       [--installations 150] [--build-mib 8.6]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from ftp_throughput import MIB, SOURCE, free_port, scratch_folder, wait_listening  # noqa: E402
from update_bytes import BENCH, entry, make_key, write_settings  # noqa: E402

SITE = "bench.example"
MAX_CLIENTS = 20


def application(version, size):
    head = ("#!/bin/sh\n# kestrune %s\ndate +%%s.%%N >>\"$(dirname \"$0\")/started.txt\"\n"
            "exit 0\n" % version).encode()
    return head + os.urandom(size - len(head))


def old_versao(commit):
    built = os.path.join(BENCH, "versao-linux-" + commit, "versao")
    if os.path.exists(built):
        return built
    tree = os.path.join(BENCH, "tree-linux-" + commit)
    if not os.path.isdir(tree):
        subprocess.run(["git", "-C", SOURCE, "worktree", "add", "--detach", tree, commit],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["cmake", "--preset", "linux", "-DVERSAO_TESTS=OFF"], cwd=tree, check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", os.path.join(tree, "build", "linux"), "--target",
                    "versao", "-j", str(os.cpu_count())], check=True, stdout=subprocess.DEVNULL)
    os.makedirs(os.path.dirname(built), exist_ok=True)
    shutil.copy(os.path.join(tree, "build", "linux", "versao"), built)
    subprocess.run(["git", "-C", SOURCE, "worktree", "remove", "--force", tree], check=True)
    return built


class Vsftpd:
    """Anonymous, read-only, at most MAX_CLIENTS at once; its log says what it sent."""

    def __init__(self, scratch, root):
        self.port = free_port()
        self.log = os.path.join(scratch, "vsftpd.log")
        config = os.path.join(scratch, "vsftpd.conf")
        with open(config, "w") as out:
            out.write("\n".join([
                "listen=YES", "listen_ipv6=NO", "listen_address=127.0.0.1",
                "listen_port=%d" % self.port, "background=NO", "run_as_launching_user=YES",
                "seccomp_sandbox=NO", "anonymous_enable=YES", "no_anon_password=YES",
                "anon_root=" + root, "local_enable=NO", "write_enable=NO", "pasv_enable=YES",
                "max_clients=%d" % MAX_CLIENTS, "max_per_ip=0", "xferlog_enable=YES",
                "xferlog_std_format=NO", "vsftpd_log_file=" + self.log, ""]))
        self.process = subprocess.Popen(["/usr/sbin/vsftpd", config],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_listening(self.port)

    def downloads(self):
        """(path, bytes) of every download logged so far, whole or not."""
        found = []
        if os.path.exists(self.log):
            with open(self.log, errors="replace") as log:
                for line in log:
                    match = re.search(r'DOWNLOAD: Client "[^"]*", "([^"]*)", (\d+) bytes', line)
                    if match:
                        found.append((match.group(1), int(match.group(2))))
        return found

    def stop(self):
        self.process.terminate()
        self.process.wait()


def publish(root, key, build):
    client = os.path.join(root, SITE, "web", "cliente")
    shutil.rmtree(os.path.join(root, SITE), ignore_errors=True)
    os.makedirs(client)
    for name in ("kestrune.exe", "kestrunen.exe"):
        with open(os.path.join(client, name), "wb") as out:
            out.write(build)
    manifest = os.path.join(client, "release.manifest")
    with open(manifest, "w") as out:
        out.write("\n".join(["versao-release 1", "serial 2",
                             entry("file", build, "cliente/kestrunen.exe"),
                             entry("file", build, "cliente/kestrune.exe")]) + "\n")
    subprocess.run(["openssl", "dgst", "-sha256", "-sign", key, "-out", manifest + ".sig",
                    manifest], check=True)


def installation(scratch, name, versao, port, signing_key, installed, backup, server_copy):
    folder = os.path.join(scratch, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(versao, os.path.join(folder, "versao"))
    for file_name, data in (("kestrune.exe", installed), ("1kestrune.exe", backup),
                            ("2kestrune.exe", server_copy)):
        if data is None:
            continue
        path = os.path.join(folder, file_name)
        with open(path, "wb") as out:
            out.write(data)
        os.chmod(path, 0o755)
    write_settings(folder, port, "anonymous", "bench", signing_key, SITE)
    return folder


def start(folder):
    return subprocess.Popen([os.path.join(folder, "versao")], cwd=folder,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def started_after(folder, began):
    """Seconds from `began` to the application's start; None when it never started."""
    path = os.path.join(folder, "started.txt")
    for _ in range(50):  # the started script may still be writing
        if os.path.exists(path):
            with open(path) as times:
                lines = [line for line in times.read().split() if line]
            if lines:
                return float(lines[-1]) - began
        time.sleep(0.05)
    return None


def holds(folder, data):
    with open(os.path.join(folder, "kestrune.exe"), "rb") as app:
        return app.read() == data


def one_run(scratch, server, versao, signing_key, installed, new, server_copy):
    """(bytes sent, seconds to the application's start) of one run."""
    folder = installation(scratch, "single", versao, server.port, signing_key, installed,
                          installed, server_copy)
    before = sum(size for _, size in server.downloads())
    began = time.time()
    start(folder).wait()
    seconds = started_after(folder, began)
    time.sleep(0.3)  # vsftpd logs a transfer as its session ends
    sent = sum(size for _, size in server.downloads()) - before
    if not holds(folder, new):
        raise RuntimeError("the run did not end on the release's build")
    return sent, seconds


def crowd(scratch, server, versao, signing_key, count, old, new):
    folders = [installation(scratch, "crowd-%03d" % i, versao, server.port, signing_key, old,
                            old, old) for i in range(count)]
    rounds, first_round, pending = 0, 0, list(folders)
    while pending and rounds < 10:
        rounds += 1
        for process in [start(folder) for folder in pending]:
            process.wait()
        pending = [folder for folder in pending if not holds(folder, new)]
        if rounds == 1:
            first_round = count - len(pending)
    broken = [folder for folder in folders if not (holds(folder, new) or holds(folder, old))]
    return folders, first_round, rounds, len(pending), len(broken)


def every_day(server, folders):
    for folder in folders:
        started = os.path.join(folder, "started.txt")
        if os.path.exists(started):
            os.remove(started)
    time.sleep(0.3)
    before = len(server.downloads())
    began = time.time()
    for process in [start(folder) for folder in folders]:
        process.wait()
    started = sum(1 for folder in folders if started_after(folder, began) is not None)
    time.sleep(0.5)
    builds = sum(size for path, size in server.downloads()[before:]
                 if not path.endswith((".manifest", ".sig")))
    return started, builds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--versao", default=os.path.join(SOURCE, "build", "linux", "versao"))
    parser.add_argument("--old-commit", default="10f678b")
    parser.add_argument("--installations", type=int, default=150)
    parser.add_argument("--build-mib", type=float, default=8.6)
    args = parser.parse_args()
    size = int(args.build_mib * MIB)
    old, new = application("1.0", size), application("2.0", size)
    old_build = old_versao(args.old_commit)
    scratch = scratch_folder("versao-slot-bench-")
    server = None
    try:
        key, signing_key = make_key(scratch)
        root = os.path.join(scratch, "root")
        publish(root, key, new)
        server = Vsftpd(scratch, root)

        current_sent, current_seconds = one_run(scratch, server, args.versao, signing_key, new,
                                                new, new)
        old_sent, old_seconds = one_run(scratch, server, old_build, signing_key, new, new, new)
        update_sent, update_seconds = one_run(scratch, server, args.versao, signing_key, old,
                                              new, old)
        print("build: %.1f MiB; server: vsftpd, max_clients=%d" % (size / MIB, MAX_CLIENTS))
        print("already current, this build: %d bytes sent, %.3f s to the application's start"
              % (current_sent, current_seconds))
        print("already current, %s:  %d bytes sent, %.3f s to the application's start"
              % (args.old_commit, old_sent, old_seconds))
        print("update, this build:          %d bytes sent, %.3f s to the application's start"
              % (update_sent, update_seconds))

        folders, first, rounds, left, broken = crowd(scratch, server, args.versao, signing_key,
                                                     args.installations, old, new)
        print("release day: %d installations at once, %d updated in the first run, %d runs "
              "until all did (%d never did), %d broken" % (args.installations, first, rounds,
                                                           left, broken))
        started, builds = every_day(server, folders)
        print("every day: %d of %d started their application in the first run; build bytes "
              "sent: %d" % (started, args.installations, builds))
        print("goals: already current at most a few KiB (%d bytes) and at most 1 s (%.3f s); "
              "release day all in the first run (%d of %d); every day all started (%d) with "
              "no build sent (%d bytes)" % (current_sent, current_seconds, first,
                                            args.installations, started, builds), flush=True)
    finally:
        if server:
            server.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
