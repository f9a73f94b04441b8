#!/usr/bin/python3
"""The progress line on a terminal's standard error, as a person sees it.

Each run has standard error (and for one run standard output too) on a
pseudo-terminal; what the programs write there is played onto a small screen
model ("\\r", erase to the end of the line, newlines), so the checks are about
what stays visible: after a long run the progress line was drawn and is gone,
the results on standard output are byte for byte those of the same run with
standard error redirected, and a warning or an error stands on a clean line
of its own. Redirected, standard error stays empty as it always was.

The inputs are sized to take a few seconds here; a run that still ends
within the second before the first drawing is repeated on a larger input."""
import os
import pty
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np
import tifffile

ERASE = b"\x1b[K"
# The input sizes tried in turn, until a run lasts long enough.
SCALES = (1, 2, 4, 8, 16)
PROGRESS = re.compile(rb"\r[a-z0-9-]+ : [a-z0-9 ,-]+?( +\d+%)? \d+:\d\d")


def screen_lines(data):
    """The lines a terminal shows after receiving data: '\\r' returns to the
    first column, ESC [ K erases from the cursor to the end of the line, and a
    newline (the terminal sends '\\r\\n' for '\\n') starts the next line. The
    last item is the line the cursor stands on."""
    lines, line, column = [], [], 0
    i = 0
    while i < len(data):
        if data.startswith(ERASE, i):
            del line[column:]
            i += len(ERASE)
            continue
        byte = data[i:i + 1]
        i += 1
        if byte == b"\r":
            column = 0
        elif byte == b"\n":
            lines.append(b"".join(line))
            line, column = [], 0
        else:
            if column < len(line):
                line[column] = byte
            else:
                line.append(byte)
            column += 1
    lines.append(b"".join(line))
    return lines


def run_on_terminal(command, stdin=None, stdout_on_terminal=False):
    """Runs command with standard error (and optionally standard output) on a
    pseudo-terminal. Returns (status, stdout bytes, terminal bytes, seconds)."""
    master, slave = pty.openpty()
    started = time.monotonic()
    process = subprocess.Popen(command, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                               stdout=slave if stdout_on_terminal else subprocess.PIPE,
                               stderr=slave)
    os.close(slave)
    out = []
    reader = None
    if not stdout_on_terminal:
        reader = threading.Thread(target=lambda: out.append(process.stdout.read()))
        reader.start()
    terminal = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the last writer closed the terminal
            break
        if not chunk:
            break
        terminal += chunk
    status = process.wait()
    seconds = time.monotonic() - started
    if reader is not None:
        reader.join()
        process.stdout.close()
    os.close(master)
    return status, (out[0] if out else b""), terminal, seconds


def run_redirected(command, stdin=None):
    result = subprocess.run(command, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return result.returncode, result.stdout, result.stderr


FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)


def write_stack(folder, count, rng):
    os.makedirs(folder)
    for z in range(count):
        samples = rng.integers(0, 4000, size=(128, 128), dtype=np.uint16)
        tifffile.imwrite(os.path.join(folder, "%03d.tif" % z), samples)


def long_run(make_command, name):
    """Runs make_command(scale) on the terminal with growing scales until the
    run lasts long enough for the progress line to be drawn."""
    for scale in SCALES:
        command = make_command(scale)
        status, out, terminal, seconds = run_on_terminal(command)
        if seconds >= 1.6 or PROGRESS.search(terminal):
            return command, status, out, terminal
        print("%s: %.2f s, again on a larger input" % (name, seconds))
    return command, status, out, terminal


def check_long_success(name, command, status, out, terminal, stdin_path=None):
    check(status == 0, "%s: status %d" % (name, status))
    check(PROGRESS.search(terminal) is not None, "%s: no progress line drawn" % name)
    check(screen_lines(terminal) == [b""], "%s: the terminal shows %r" % (name,
                                                                          screen_lines(terminal)))
    stdin = open(stdin_path, "rb") if stdin_path else None
    try:
        plain_status, plain_out, plain_err = run_redirected(command, stdin)
    finally:
        if stdin:
            stdin.close()
    check(plain_status == 0 and plain_err == b"", "%s redirected: status %d, stderr %r" %
          (name, plain_status, plain_err[:200]))
    check(out == plain_out, "%s: standard output differs from the redirected run's" % name)


def shiftdev3_disk_cases(bin_dir, work, rng):
    program = os.path.join(bin_dir, "shiftdev3-disk")
    temporary = os.path.join(work, "planes")
    os.makedirs(temporary)

    def command(scale):
        depth = 24 * scale
        first = os.path.join(work, "first%d" % scale)
        second = os.path.join(work, "second%d" % scale)
        if not os.path.isdir(first):
            write_stack(first, depth, rng)
            write_stack(second, depth, rng)
        return [program, first, "-", second, "-", "0", "0", "0", "12", "12", "4", temporary]

    run = long_run(command, "shiftdev3-disk")
    check_long_success("shiftdev3-disk", *run)

    # Standard output on the same terminal: the result lines alone stay on the
    # screen, never torn by the progress line.
    long_command, _, plain_out, _ = run
    status, _, terminal, _ = run_on_terminal(long_command, stdout_on_terminal=True)
    expected = plain_out.decode().split("\n")
    check(status == 0, "shiftdev3-disk, both streams on the terminal: status %d" % status)
    check([line.decode() for line in screen_lines(terminal)] == expected,
          "shiftdev3-disk, both streams on the terminal: the screen is not the result lines")

    # A failing run: the message stands alone on its line. The temporary
    # directory is a file, so the run ends at once, before any drawing.
    blocker = os.path.join(work, "not-a-directory")
    open(blocker, "w").close()
    failing = long_command[:-1] + [blocker]
    status, out, terminal, _ = run_on_terminal(failing)
    plain_status, plain_out, plain_err = run_redirected(failing)
    check(status == 1 and out == b"", "shiftdev3-disk failing: status %d, stdout %r" % (status, out))
    check(screen_lines(terminal) == [plain_err.rstrip(b"\n"), b""],
          "shiftdev3-disk failing: the terminal shows %r, redirected %r" %
          (screen_lines(terminal), plain_err))


def points_file(path, count, rng):
    """count points "x y z value" on a 64 x 64 x 16 grid, then a word that
    stops the reading with a warning."""
    block = 100000
    cells = rng.integers(0, [64, 64, 16, 1000], size=(block, 4))
    text = "".join("%d %d %d %d\n" % tuple(row) for row in cells).encode()
    with open(path, "wb") as f:
        for _ in range(count // block):
            f.write(text)
        f.write(b"end\n")
    return count + 1


def tab2vol_cases(bin_dir, work, rng):
    program = os.path.join(bin_dir, "tab2vol")
    grid = ["0", "0", "0", "1", "1", "1", "64", "64", "16", "0", "8"]

    # Reading from a file, with a warning at its end and an output directory
    # that is missing: the warning and the error each on a clean line.
    for scale in SCALES:
        points = os.path.join(work, "points%d.txt" % scale)
        lines = points_file(points, 2000000 * scale, rng)
        missing = os.path.join(work, "missing", "stack")
        command = [program] + grid + [missing]
        with open(points, "rb") as stdin:
            status, out, terminal, seconds = run_on_terminal(command, stdin)
        if seconds >= 1.6 or PROGRESS.search(terminal):
            break
        print("tab2vol: %.2f s, again on a larger input" % seconds)
        if scale != SCALES[-1]:
            os.remove(points)
    with open(points, "rb") as stdin:
        plain_status, plain_out, plain_err = run_redirected(command, stdin)
    expected_err = [b'standard input : reading stopped at "end" on line %d, the rest not read '
                    b'(warning).' % lines, (missing + "/00.tif : file not stored.").encode()]
    check(plain_status == 1 and plain_err.split(b"\n") == expected_err + [b""],
          "tab2vol failing, redirected: status %d, stderr %r" % (plain_status, plain_err))
    check(status == 1 and out == plain_out, "tab2vol failing: status %d, stdout %r" % (status, out))
    check(PROGRESS.search(terminal) is not None, "tab2vol: no progress line drawn")
    check(screen_lines(terminal) == expected_err + [b""],
          "tab2vol failing: the terminal shows %r" % screen_lines(terminal))

    # The same reading into a directory that exists: success, the line gone.
    output = os.path.join(work, "stack")
    os.makedirs(output)
    command = [program] + grid + [output]
    with open(points, "rb") as stdin:
        status, out, terminal, _ = run_on_terminal(command, stdin)
    check(status == 0 and out == plain_out, "tab2vol: status %d, stdout %r" % (status, out))
    check(screen_lines(terminal) == expected_err[:1] + [b""],
          "tab2vol: the terminal shows %r" % screen_lines(terminal))


def quick_run(bin_dir):
    """A short run draws nothing at all, terminal or not."""
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
    command = [os.path.join(bin_dir, "shiftdev3-fft"), os.path.join(folder, "stack1"), "-",
               os.path.join(folder, "stack2"), os.path.join(folder, "names2.txt"), "0", "0", "0",
               "8", "6", "4"]
    status, out, terminal, seconds = run_on_terminal(command)
    if seconds < 0.9:
        check(status == 0 and terminal == b"", "short run: status %d, terminal %r" %
              (status, terminal))


def main():
    bin_dir = sys.argv[1]
    rng = np.random.default_rng(14)
    work = tempfile.mkdtemp(prefix="progress-terminal-")
    try:
        quick_run(bin_dir)
        shiftdev3_disk_cases(bin_dir, work, rng)
        tab2vol_cases(bin_dir, work, rng)
    finally:
        shutil.rmtree(work)
    if FAILURES:
        sys.exit("%d check(s) failed" % len(FAILURES))
    print("all progress checks passed")


if __name__ == "__main__":
    main()
