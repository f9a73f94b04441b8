#!/usr/bin/python3
"""A run that rewrites a stack over an earlier good one and is stopped part-way
(SIGKILL, SIGINT, SIGTERM, SIGHUP) or hits a full disk leaves every final file
either the old one or a complete new one, byte for byte.

- SIGKILL leaves at most one staging file (".<name>.<pid>-<n>.tmp"); the
  handled signals leave none and end the run as the signal does; a signal the
  run was started with ignored stays ignored.
- Every report line printed before the stop names an image already in place.
- A write beyond the file size limit (EFBIG, as on a full disk) ends with
  "<path> : file not stored.", prints no report line for that image and leaves
  the old file.
Runs mosaic3 (report lines per slice), tab2vol, tab2img and imgdiff2."""
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import numpy as np
import tifffile

STAGING = re.compile(r"^\.(.+)\.\d+-\d+\.tmp$")
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED:", message)


def contents(folder):
    """Bytes of every file of a folder (not of its subfolders), by name."""
    result = {}
    for name in os.listdir(folder):
        if os.path.isdir(os.path.join(folder, name)):
            continue
        with open(os.path.join(folder, name), "rb") as f:
            result[name] = f.read()
    return result


def differing(now, before):
    """Names whose bytes differ between two contents() results, or that only
    one of them has."""
    return sorted(name for name in set(now) | set(before) if now.get(name) != before.get(name))


def identities(folder):
    """Inode, modification time and size of every entry of a folder that a
    running program is writing into (entries may vanish meanwhile)."""
    result = {}
    for name in os.listdir(folder):
        try:
            s = os.stat(os.path.join(folder, name))
        except FileNotFoundError:
            continue
        result[name] = (s.st_ino, s.st_mtime_ns, s.st_size)
    return result


class Job:
    """A stack-writing command with its inputs, the old output it replaces
    and the new output a complete run writes."""

    def __init__(self, label, command, stdin_path, old, new, new_lines):
        self.label = label
        self.command = command
        self.stdin_path = stdin_path
        self.old = old
        self.new = new
        self.new_lines = new_lines


def run_to_folder(command, work, folder, stdin_path):
    os.mkdir(os.path.join(work, folder))
    with open(stdin_path, "rb") if stdin_path else open(os.devnull, "rb") as stdin:
        run = subprocess.run(command + [folder], cwd=work, stdin=stdin, capture_output=True)
    if run.returncode != 0:
        sys.exit("%s: status %d, %r" % (command, run.returncode, run.stderr))
    return contents(os.path.join(work, folder)), run.stdout


def make_jobs(bindir, work):
    rng = np.random.default_rng(5)
    for stack in ("s1", "s2"):
        os.mkdir(os.path.join(work, stack))
        for k in range(16):
            tifffile.imwrite(os.path.join(work, stack, "%02d.tif" % k),
                             rng.integers(0, 65535, size=(240, 240), dtype=np.uint16))
    table = os.path.join(work, "points.txt")
    points = rng.random((40000, 4)) * [240, 240, 24, 1000]
    np.savetxt(table, points, fmt="%.6f")

    jobs = []
    mosaic = [os.path.join(bindir, "mosaic3"), "s1", "-", "0", "0", "0", "s2", "-", "9", "7", "5",
              "none"]
    old, _ = run_to_folder(mosaic + ["16"], work, "mosaic-old", None)
    new, lines = run_to_folder(mosaic + ["8"], work, "mosaic-new", None)
    jobs.append(Job("mosaic3", mosaic + ["8"], None, old, new, lines))
    tab2vol = [os.path.join(bindir, "tab2vol")] + "0 0 0 1 1 1 240 240 24 -1".split()
    old, _ = run_to_folder(tab2vol + ["16"], work, "tab2vol-old", table)
    new, lines = run_to_folder(tab2vol + ["8"], work, "tab2vol-new", table)
    jobs.append(Job("tab2vol", tab2vol + ["8"], table, old, new, lines))
    return jobs


def stop_part_way(job, work, signal_number, changed_files, need_staging, ignore=None):
    """Runs the job over a copy of its old output and sends the signal once
    changed_files final files have changed (and, if need_staging, while a
    staging file exists). Returns the status, the standard output and the
    folder."""
    folder = os.path.join(work, "out")
    shutil.rmtree(folder, ignore_errors=True)
    os.mkdir(folder)
    for name, data in job.old.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    before = identities(folder)

    def preexec():
        if ignore is not None:
            signal.signal(ignore, signal.SIG_IGN)

    stdin = open(job.stdin_path, "rb") if job.stdin_path else subprocess.DEVNULL
    process = subprocess.Popen(job.command + ["out"], cwd=work, stdin=stdin,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               preexec_fn=preexec)
    try:
        deadline = time.monotonic() + 120
        while process.poll() is None and time.monotonic() < deadline:
            names = os.listdir(folder)
            staging = any(STAGING.match(name) for name in names)
            now = identities(folder)
            changed = sum(1 for name, ident in now.items()
                          if name in before and ident != before[name])
            if changed >= changed_files and (staging or not need_staging):
                process.send_signal(signal_number)
                break
            time.sleep(0.0002)
        out, err = process.communicate(timeout=120)
    finally:
        if process.poll() is None:  # this script failed: leave nothing running
            process.kill()
            process.wait()
        if stdin is not subprocess.DEVNULL:
            stdin.close()
    return process.returncode, out, err, folder


def check_outcome(job, label, status, out, folder, allowed_staging):
    finals = {}
    staging = []
    for name in os.listdir(folder):
        match = STAGING.match(name)
        if match and match.group(1) in job.new:
            staging.append(name)
        else:
            with open(os.path.join(folder, name), "rb") as f:
                finals[name] = f.read()
    check(set(finals) == set(job.old), "%s: files %s" % (label, sorted(finals)))
    for name, data in finals.items():
        check(data == job.old.get(name) or data == job.new.get(name),
              "%s: %s is neither the old file nor the new one (%d bytes)" %
              (label, name, len(data)))
    check(len(staging) <= allowed_staging, "%s: staging files left: %s" % (label, staging))
    if job.label == "mosaic3":
        lines = out.splitlines(keepends=True)
        check(job.new_lines.startswith(out), "%s: report lines %r" % (label, out[-200:]))
        for line in lines:
            name = line.split(b"\t")[0].decode() + ".tif"
            check(finals.get(name) == job.new[name],
                  "%s: report line for %s printed before its image was in place" % (label, name))
    elif status is not None and status < 0:
        check(job.new_lines.startswith(out), "%s: output %r" % (label, out[-200:]))


def test_stops(jobs, work):
    for job in jobs:
        for changed_files, need_staging in ((1, False), (3, True), (8, False), (12, True)):
            label = "%s killed after %d files" % (job.label, changed_files)
            status, out, _, folder = stop_part_way(job, work, signal.SIGKILL, changed_files,
                                                   need_staging)
            check(status in (-signal.SIGKILL, 0), "%s: status %d" % (label, status))
            check_outcome(job, label, status, out, folder, allowed_staging=1)
        for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            label = "%s stopped by %s" % (job.label, signal.Signals(signal_number).name)
            status, out, err, folder = stop_part_way(job, work, signal_number, 4, True)
            check(status in (-signal_number, 0), "%s: status %d, %r" % (label, status, err))
            check_outcome(job, label, status, out, folder, allowed_staging=0)
        label = "%s with SIGINT ignored" % job.label
        status, out, err, folder = stop_part_way(job, work, signal.SIGINT, 2, False,
                                                 ignore=signal.SIGINT)
        check(status == 0 and err == b"", "%s: status %d, %r" % (label, status, err))
        check(out == job.new_lines, "%s: output differs" % label)
        check(contents(folder) == job.new, "%s: not every file is the new one" % label)


def limited_run(command, work, limit, stdin_path=None):
    """Runs command with writes beyond limit bytes failing (EFBIG)."""
    def preexec():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    run = subprocess.run(command, cwd=work, stdin=stdin, capture_output=True, preexec_fn=preexec)
    if stdin is not subprocess.DEVNULL:
        stdin.close()
    return run


def test_full_disk(bindir, work):
    folder = os.path.join(work, "full")
    os.mkdir(folder)
    rng = np.random.default_rng(8)
    for name in ("a.tif", "b.tif"):
        tifffile.imwrite(os.path.join(folder, name),
                         rng.integers(0, 65535, size=(100, 100), dtype=np.uint16))
    table = os.path.join(folder, "points.txt")
    np.savetxt(table, rng.random((20000, 3)) * [100, 100, 1000], fmt="%.6f")
    tab2img = [os.path.join(bindir, "tab2img")] + "0 0 1 1 100 100 -1".split()
    imgdiff2 = [os.path.join(bindir, "imgdiff2")] + "a.tif 0 1 b.tif 0 1 0 0".split()
    mosaic = [os.path.join(bindir, "mosaic3"), "stack", "-", "0", "0", "0", "none"]
    os.mkdir(os.path.join(folder, "stack"))
    os.mkdir(os.path.join(folder, "out"))
    for k in range(3):
        tifffile.imwrite(os.path.join(folder, "stack", "%d.tif" % k),
                         rng.integers(0, 65535, size=(100, 100), dtype=np.uint16))
    for command, stdin_path in ((tab2img + ["8", "t.tif"], table), (imgdiff2 + ["8", "d.tif"], None),
                                (mosaic + ["8", "out"], None)):
        run = subprocess.run(command, cwd=folder, capture_output=True,
                             stdin=open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL)
        if run.returncode != 0:
            sys.exit("%s: %r" % (command, run.stderr))
    before = contents(folder)
    before_out = contents(os.path.join(folder, "out"))

    run = limited_run(tab2img + ["16", "t.tif"], folder, 4096, table)
    check(run.returncode == 1 and run.stderr == b"t.tif : file not stored.\n",
          "tab2img on a full disk: status %d, %r" % (run.returncode, run.stderr))
    check(run.stdout.count(b"\n") == 3, "tab2img on a full disk: ranges %r" % run.stdout)
    run = limited_run(imgdiff2 + ["16", "d.tif"], folder, 4096)
    check(run.returncode == 1 and run.stderr == b"d.tif : file not stored.\n" and run.stdout == b"",
          "imgdiff2 on a full disk: status %d, %r, %r" % (run.returncode, run.stdout, run.stderr))
    run = limited_run(mosaic + ["16", "out"], folder, 4096)
    check(run.returncode == 1 and run.stderr == b"out/0.tif : file not stored.\n" and
          run.stdout == b"",
          "mosaic3 on a full disk: status %d, %r, %r" % (run.returncode, run.stdout, run.stderr))
    check(contents(folder) == before,
          "a full disk changed or left files: %s" % differing(contents(folder), before))
    out_now = contents(os.path.join(folder, "out"))
    check(out_now == before_out,
          "a full disk changed or left files in out: %s" % differing(out_now, before_out))


def main():
    bindir = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="interrupted-writes-") as work:
        jobs = make_jobs(bindir, work)
        test_stops(jobs, work)
        test_full_disk(bindir, work)
    if failures:
        sys.exit("%d failures" % len(failures))
    print("interrupted writes: all checks passed")


if __name__ == "__main__":
    main()
