#!/usr/bin/python3
"""FTP upload throughput: versao-tool publish against curl -T.

Publishes a release whose kestrunen.exe is 1 GiB (by default) to vsftpd and to
pyftpdlib with write rights on 127.0.0.1 (files in /dev/shm when it exists),
and uploads the same file with curl -T the way publish does (under a temporary
name beside the previous release, SIZE, RNFR and RNTO), the order alternating
every round.
Prints per server the median upload speed of each, the ratio of curl's upload
time (its own -w count) to publish's own upload time (publish prints it, for
the file, its signature and the small kestrune.exe; >1: publish uploads
faster), and the whole publish (sign, upload, rename, download and verify)
against the manual steps it replaces: openssl dgst -sign, curl -T of the file
and its signature, a curl download and openssl dgst -verify.
A benchmark, not a test: nothing is asserted.

Usage: bench/publish_throughput.py [--tool PATH] [--rounds N] [--size MIB]
       [--servers vsftpd,pyftpdlib]
Run it with /usr/bin/python3 (Debian's, which has pyftpdlib).
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import time

from ftp_throughput import (MIB, add_tool_arguments, checked_tool, make_file, scratch_folder,
                            started_servers)

SITE = "bench.example"
SETTLE_SECONDS = 4


def timed(argv, env=None, stdin=None, settle=False):
    """Wall seconds and stdout of one run; fails on a non-zero exit."""
    # Dirty pages of an earlier run are written out now, not during this one.
    os.sync()
    if settle:
        # A virtual machine whose balloon reports free pages hands memory
        # freed a moment ago back to its host after some 2 s; a server
        # writing 1 GiB into memory still at hand runs up to twice as fast
        # as one that must fault it back in. Every upload starts after the
        # hand-back, so that none profits from what the step before it freed.
        time.sleep(SETTLE_SECONDS)
    start = time.perf_counter()
    process = subprocess.run(argv, env=env, input=stdin, capture_output=True, text=True)
    seconds = time.perf_counter() - start
    if process.returncode != 0:
        raise RuntimeError("%s failed (%d): %s %s" % (argv[0], process.returncode,
                                                      process.stdout, process.stderr))
    return seconds, process.stdout


def curl(server, *args, settle=False):
    # The account goes in on stdin, as a config, not on the command line.
    config = 'user = "%s:%s"\n' % (server.user, server.password)
    return timed(["curl", "--disable-epsv", "-s", "-S", "-K", "-"] + list(args), stdin=config,
                 settle=settle)


def url(server, path):
    return "ftp://127.0.0.1:%d/%s" % (server.port, path)


def publish(tool, server, release, scratch):
    # Its check downloads to the temporary folder: memory too, like the rest.
    env = dict(os.environ, VERSAO_FTP_PASSWORD=server.password, TMPDIR=scratch)
    key = os.path.join(scratch, "maker.pem")
    signing_key = open(os.path.join(scratch, "signing_key")).read().strip()
    seconds, out = timed([tool, "publish", "--signing-key", signing_key, key, release,
                          "ftp://%s@127.0.0.1:%d/%s" % (server.user, server.port, SITE)], env,
                          settle=True)
    found = re.search(r"uploaded .*\(([0-9.]+) MiB in ([0-9.]+) s", out)
    if not found:
        raise RuntimeError("publish printed no upload time:\n" + out)
    return seconds, float(found.group(2))


def manual_steps(server, release, scratch):
    """The steps publish replaces, done by hand with openssl and curl."""
    new = os.path.join(release, "kestrunen.exe")
    key = os.path.join(scratch, "maker.pem")
    signature = os.path.join(scratch, "manual.sig")
    download = os.path.join(scratch, "manual.download")
    folder = SITE + "/web/manual/"
    total = 0.0
    steps = [
        ["openssl", "dgst", "-sha256", "-sign", key, "-out", signature, new],
    ]
    for argv in steps:
        total += timed(argv)[0]
    # curl's own count from the connect to the end, as publish counts its
    # uploads: neither side pays for starting a process. curl sends the
    # commands publish sends for the file: STOR under a temporary name beside
    # the previous release, SIZE, then RNFR and RNTO onto the real name. So
    # both pay for what the server does with a new 1 GiB file while the old
    # one is still there (vsftpd answers the next command only after some
    # 0.2 s of its own). A STOR straight over the old file, which leaves a
    # broken release when it is cut off, also lets the server write into the
    # pages the truncation has just freed: on a virtual machine that hands
    # freed memory back to its host this alone can make a 1 GiB upload twice
    # as fast or twice as slow, whoever the client is.
    whole, out = curl(server, "--ftp-create-dirs", "-Q", "-SIZE kestrunen.exe.upload", "-Q",
                      "-RNFR kestrunen.exe.upload", "-Q", "-RNTO kestrunen.exe", "-w",
                      "%{time_total}", "-T", new, url(server, folder + "kestrunen.exe.upload"),
                      settle=True)
    upload = float(out.strip())
    total += whole
    total += curl(server, "-T", signature, url(server, folder + "kestrunen.exe.sig"))[0]
    total += curl(server, "-o", download, url(server, folder + "kestrunen.exe"))[0]
    total += timed(["openssl", "dgst", "-sha256", "-verify", os.path.join(scratch, "maker.pub"),
                    "-signature", signature, download])[0]
    os.unlink(download)
    return total, upload


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    add_tool_arguments(parser)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--size", type=int, default=1024, help="MiB of kestrunen.exe")
    args = parser.parse_args()
    tool = checked_tool(args.tool)

    scratch = scratch_folder("versao-bench-")
    summary = []
    try:
        release = os.path.join(scratch, "release")
        os.mkdir(release)
        make_file(os.path.join(release, "kestrunen.exe"), args.size * MIB)
        with open(os.path.join(release, "kestrune.exe"), "wb") as out:
            out.write(os.urandom(64 * 1024))
        signing_key = subprocess.run([tool, "keygen", os.path.join(scratch, "maker.pem")],
                                     capture_output=True, text=True, check=True).stdout
        with open(os.path.join(scratch, "signing_key"), "w") as out:
            out.write(signing_key.split("=", 1)[1])
        subprocess.run(["openssl", "pkey", "-in", os.path.join(scratch, "maker.pem"), "-pubout",
                        "-out", os.path.join(scratch, "maker.pub")], check=True)

        def server_root(name):
            root = os.path.join(scratch, "root-" + name)
            os.mkdir(root)
            return root

        for server_name, server in started_servers(args.servers, server_root, writable=True):
            rows = {"publish upload": [], "curl -T": [], "publish whole": [], "manual steps": []}
            ratios, whole_ratios = [], []
            for round_number in range(args.rounds):
                runs = [("publish", lambda: publish(tool, server, release, scratch)),
                        ("manual", lambda: manual_steps(server, release, scratch))]
                if round_number % 2:
                    runs.reverse()
                measured = {name: run() for name, run in runs}
                whole, upload = measured["publish"]
                manual_whole, curl_upload = measured["manual"]
                rows["publish upload"].append(upload)
                rows["curl -T"].append(curl_upload)
                rows["publish whole"].append(whole)
                rows["manual steps"].append(manual_whole)
                ratios.append(curl_upload / upload)
                whole_ratios.append(manual_whole / whole)
            print("\n%s, %d MiB, %d rounds" % (server_name, args.size, args.rounds))
            for name, seconds in rows.items():
                print("  %-15s median %7.2f s  (%.1f MiB/s of kestrunen.exe)"
                      % (name, statistics.median(seconds), args.size / statistics.median(seconds)))
            summary.append((server_name, statistics.median(ratios), statistics.median(whole_ratios)))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("\nversao-tool publish against curl (median of per-round ratios; >1: publish is faster):")
    for server_name, ratio, whole_ratio in summary:
        print("  %-9s upload x curl -T %.2f   whole publish x manual steps %.2f"
              % (server_name, ratio, whole_ratio))


if __name__ == "__main__":
    main()
