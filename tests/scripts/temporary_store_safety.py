#!/usr/bin/python3
"""shiftdev3-disk owns its temporary directories and touches nothing it did not
create there.

- A second run on a directory another run is using ends at once with
  "<dir> : temporary directory in use." and status 1, writes nothing, and the
  first run's lines are those it prints alone. Also with the directory spelt
  differently, as tmp2 only, and with two runs started together.
- What another user plants under a plane file's name in a shared directory (a
  link to a file of root's, an empty file of nobody's, a pipe, a second name of
  a file of root's, and the same under the lock file's name) is refused with
  "<file> : can not create temporary file." and status 1, without waiting and
  without changing the planted entry or the file it leads to.
- Plane files and the lock file are the running user's own, mode 0600.
The planted entries owned by nobody (uid 65534) need root; without root the
entries are the user's own and only the type checks are made."""
import fcntl
import os
import signal
import stat
import subprocess
import sys
import tempfile
import time

import numpy as np
import tifffile

LOCK = ".shiftdev3-disk.lock"
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)
NOBODY = 65534
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAILED:", message)


def write_stack(folder, volume):
    os.makedirs(folder)
    for z, image in enumerate(volume):
        tifffile.imwrite(os.path.join(folder, "%02d.tif" % z), image)


def make_stacks(work):
    """A stack and a part of it, large enough for a run of a good fraction of
    a second: 32 planes of 128 × 128 values per family."""
    rng = np.random.default_rng(11)
    volume = rng.integers(0, 4096, size=(14, 60, 60), dtype=np.uint16)
    write_stack(os.path.join(work, "first"), volume)
    write_stack(os.path.join(work, "second"), volume[3:, 5:, 7:])


def disk_command(bindir, *folders):
    return [os.path.join(bindir, "shiftdev3-disk"), "first", "-", "second", "-",
            "-3", "-3", "-2", "12", "10", "6", *folders]


def run(command, work, timeout=120):
    return subprocess.run(command, cwd=work, capture_output=True, timeout=timeout)


def snapshot(folder):
    """Names, sizes and modification times of a folder's entries."""
    result = {}
    for name in os.listdir(folder):
        s = os.lstat(os.path.join(folder, name))
        result[name] = (s.st_size, s.st_mtime_ns, stat.S_IFMT(s.st_mode))
    return result


def in_use(folder):
    return ("%s : temporary directory in use.\n" % folder).encode()


def plane_names(folder):
    """The plane file names of a finished run, family 1 first."""
    return sorted(name for name in os.listdir(folder) if name != LOCK)


def wait_until_stopped(process):
    """Waits until every thread of a process sent SIGSTOP has stopped: a
    thread in the middle of a write finishes it first."""
    tasks = "/proc/%d/task" % process.pid
    while True:
        try:
            states = []
            for task in os.listdir(tasks):
                with open(os.path.join(tasks, task, "stat")) as f:
                    states.append(f.read().rsplit(")", 1)[1].split()[0])
        except OSError:
            return
        if all(state in ("T", "t", "Z", "X") for state in states):
            return
        time.sleep(0.0005)


def test_second_run_refused(bindir, work, solo):
    """The first run is held in its results, its lines going into a pipe of
    one page that is not read; stopped there, it holds its directories, and
    every second run on one of them is refused."""
    os.mkdir(os.path.join(work, "shared"))
    os.mkdir(os.path.join(work, "other"))
    read_end, write_end = os.pipe()
    fcntl.fcntl(read_end, F_SETPIPE_SZ, 4096)
    first = subprocess.Popen(disk_command(bindir, "shared"), cwd=work, stdout=write_end,
                             stderr=subprocess.PIPE)
    os.close(write_end)
    # Its first line has come: the results are being printed, and the run
    # cannot end before far more of them have been read.
    out = os.read(read_end, 1)
    first.send_signal(signal.SIGSTOP)
    wait_until_stopped(first)
    try:
        check(out != b"" and first.poll() is None,
              "the first run ended before a second one could start")
        before = snapshot(os.path.join(work, "shared"))
        for folders, named in ((("shared",), "shared"), (("./shared/",), "./shared/"),
                               (("other", "shared"), "shared"),
                               (("shared", "other"), "shared")):
            second = run(disk_command(bindir, *folders), work)
            label = "second run on %s" % (folders,)
            check(second.returncode == 1, "%s: status %d" % (label, second.returncode))
            check(second.stdout == b"", "%s printed %r" % (label, second.stdout[:200]))
            check(second.stderr == in_use(named), "%s: stderr %r" % (label, second.stderr))
        check(snapshot(os.path.join(work, "shared")) == before,
              "a refused run changed the shared folder")
        check(sorted(os.listdir(os.path.join(work, "other"))) in ([], [LOCK]),
              "a refused run wrote plane files into 'other'")
    finally:
        first.send_signal(signal.SIGCONT)
    with os.fdopen(read_end, "rb") as rest:
        out += rest.read()
    err = first.stderr.read()
    first.wait()
    check(first.returncode == 0 and err == b"", "first run: status %d, %r" % (first.returncode, err))
    check(len(solo) > 3 * 4096, "the lines of a run do not fill the pipe")
    check(out == solo, "the first run's lines differ from a run alone")


def test_runs_started_together(bindir, work, solo):
    """However two runs started together interleave, none ends with status 0
    and wrong lines; a refused one prints nothing."""
    for attempt in range(3):
        folder = "together%d" % attempt
        os.mkdir(os.path.join(work, folder))
        runs = [subprocess.Popen(disk_command(bindir, folder), cwd=work, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE) for _ in range(2)]
        results = [r.communicate(timeout=120) + (r.returncode,) for r in runs]
        for out, err, status in results:
            if status == 0:
                check(out == solo and err == b"", "a run started together printed wrong lines")
            else:
                check(status == 1 and out == b"" and err == in_use(folder),
                      "a run started together: status %d, %r" % (status, err))
        check(any(status == 0 for _, _, status in results), "both runs started together failed")


def make_planted(kind, path, victim):
    """Plants an entry of the given kind at path, owned by nobody when root."""
    if kind == "link to root's file":
        os.symlink(victim, path)
    elif kind == "nobody's empty file":
        with open(path, "wb"):
            pass
        os.chmod(path, 0o666)
    elif kind == "pipe":
        os.mkfifo(path, 0o666)
    elif kind == "second name of root's file":
        os.link(victim, path)
        return  # the owner is the victim's
    if os.geteuid() == 0:
        os.lchown(path, NOBODY, NOBODY)


def test_planted_entries(bindir, work, planes):
    shared = os.path.join(work, "planted")
    os.mkdir(shared)
    os.chmod(shared, 0o1777)  # like /tmp: anyone may create entries
    victim = os.path.join(work, "victim")
    with open(victim, "wb") as f:
        f.write(b"root's own data\n")
    os.chmod(victim, 0o600)
    victim_before = (os.stat(victim).st_mtime_ns, open(victim, "rb").read())
    kinds = ["link to root's file", "pipe", "second name of root's file"]
    if os.geteuid() == 0:
        kinds.insert(1, "nobody's empty file")
    family2 = [name for name in planes if name.startswith("2")]
    for name in (planes[0], planes[1], family2[0], LOCK):
        for kind in kinds:
            label = "%s planted as %s" % (kind, name)
            path = os.path.join(shared, name)
            if os.path.lexists(path):
                os.unlink(path)  # the refused run's own lock file
            make_planted(kind, path, victim)
            planted_before = os.lstat(path)
            try:
                result = run(disk_command(bindir, "planted"), work, timeout=30)
            except subprocess.TimeoutExpired:
                check(False, label + ": the run hung")
                result = None
            if result is not None:
                expected = ("planted/%s : can not create temporary file.\n" % name).encode()
                check(result.returncode == 1, "%s: status %d" % (label, result.returncode))
                check(result.stdout == b"", "%s: printed %r" % (label, result.stdout[:200]))
                check(result.stderr == expected, "%s: stderr %r" % (label, result.stderr))
            planted_after = os.lstat(path)
            check((planted_after.st_mode, planted_after.st_uid, planted_after.st_size) ==
                  (planted_before.st_mode, planted_before.st_uid, planted_before.st_size),
                  label + ": the planted entry changed")
            check((os.stat(victim).st_mtime_ns, open(victim, "rb").read()) == victim_before,
                  label + ": the file it leads to changed")
            check(stat.S_IMODE(os.stat(victim).st_mode) == 0o600, label + ": victim's mode")
            os.unlink(path)
    # A clean run: every file is the user's own and nobody else's to read.
    result = run(disk_command(bindir, "planted"), work)
    check(result.returncode == 0, "clean run in the shared folder: status %d" % result.returncode)
    for name in os.listdir(shared):
        s = os.lstat(os.path.join(shared, name))
        check(stat.S_ISREG(s.st_mode) and s.st_uid == os.geteuid() and s.st_nlink == 1 and
              stat.S_IMODE(s.st_mode) == 0o600,
              "%s: mode %o, owner %d, links %d" % (name, s.st_mode, s.st_uid, s.st_nlink))


def main():
    bindir = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="store-safety-") as work:
        make_stacks(work)
        os.mkdir(os.path.join(work, "alone"))
        alone = run(disk_command(bindir, "alone"), work)
        if alone.returncode != 0 or alone.stderr != b"":
            sys.exit("a run alone failed: %r" % alone.stderr)
        planes = plane_names(os.path.join(work, "alone"))
        test_second_run_refused(bindir, work, alone.stdout)
        test_runs_started_together(bindir, work, alone.stdout)
        test_planted_entries(bindir, work, planes)
    if failures:
        sys.exit("%d failures" % len(failures))
    print("temporary store safety: all checks passed")


if __name__ == "__main__":
    main()
