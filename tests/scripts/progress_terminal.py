#!/usr/bin/python3
"""The progress line on a terminal's standard error, as a person sees it.

Each run has standard error (and for one run standard output too) on a
pseudo-terminal; what the programs write there is played onto a small screen
model ("\\r", erase to the end of the line, newlines; blanks at a line's end
are not seen), so the checks are about what stays visible: the progress line
was drawn and is gone at the end, also when a signal ends the run; the
results on standard output are byte for byte those of the same run with
standard error redirected, and a warning or an error stands on a clean line
of its own. Redirected, standard error stays empty as it always was.

Nothing here depends on the machine's speed or on the caller's environment:
every run gets GRIDSHIFT_PROGRESS_DELAY=0 (the line is drawn from the start,
however short the run) or a delay no run reaches, its TERM (each case runs
with a terminal that knows "\\033[K" and with a dumb one, which must get
blanks instead), and the default handling of the signals sent to it. A
signal is sent only while the program waits for the test: for more input on
a pipe, or for room in a pipe that its output file is."""
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

import numpy as np
import tifffile

ERASE = b"\x1b[K"
PROGRESS = re.compile(rb"\r[a-z0-9-]+ : [a-z0-9 ,-]+?( +\d+%)? \d+:\d\d")
TERMS = ("xterm", "dumb")
# A hang guard only: on a working build every wait below ends at once.
HANG_SECONDS = 120
ENDING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)


def screen_lines(data):
    """The lines a terminal shows after receiving data: '\\r' returns to the
    first column, ESC [ K erases from the cursor to the end of the line, and a
    newline (the terminal sends '\\r\\n' for '\\n') starts the next line;
    blanks at the end of a line are not seen. The last item is the line the
    cursor stands on."""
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
    return [shown.rstrip(b" ") for shown in lines]


def environment(term, delay="0"):
    env = {key: value for key, value in os.environ.items()
           if key not in ("TERM", "GRIDSHIFT_PROGRESS_DELAY")}
    env["TERM"] = term
    env["GRIDSHIFT_PROGRESS_DELAY"] = delay
    return env


def default_signals():
    """In the child: the ending signals as a fresh process has them, whatever
    the test was started with (a background job ignores SIGINT)."""
    for number in ENDING_SIGNALS:
        signal.signal(number, signal.SIG_DFL)


class TerminalRun:
    """A program with standard error (and optionally standard output) on a
    pseudo-terminal."""

    def __init__(self, command, env, stdin=None, stdout_on_terminal=False):
        self.master, slave = pty.openpty()
        self.process = subprocess.Popen(
            command, env=env, preexec_fn=default_signals,
            stdin=stdin if stdin is not None else subprocess.DEVNULL,
            stdout=slave if stdout_on_terminal else subprocess.PIPE, stderr=slave)
        os.close(slave)
        self.terminal = b""
        self.out = []
        self.reader = None
        if not stdout_on_terminal:
            self.reader = threading.Thread(target=lambda: self.out.append(
                self.process.stdout.read()))
            self.reader.start()

    def read_some(self):
        """Appends what the terminal got next; False once it is closed."""
        ready, _, _ = select.select([self.master], [], [], HANG_SECONDS)
        if not ready:
            raise RuntimeError("the program wrote nothing for %d s" % HANG_SECONDS)
        try:
            chunk = os.read(self.master, 65536)
        except OSError:  # the last writer closed the terminal
            return False
        self.terminal += chunk
        return bool(chunk)

    def wait_for_progress_line(self):
        while not PROGRESS.search(self.terminal):
            if not self.read_some():
                return False
        return True

    def finish(self):
        """Reads to the end; returns (status, stdout bytes, terminal bytes)."""
        while self.read_some():
            pass
        status = self.process.wait()
        if self.reader is not None:
            self.reader.join()
            self.process.stdout.close()
        os.close(self.master)
        return status, (self.out[0] if self.out else b""), self.terminal


def run_on_terminal(command, env, stdin=None, stdout_on_terminal=False):
    return TerminalRun(command, env, stdin, stdout_on_terminal).finish()


def run_redirected(command, stdin=None):
    result = subprocess.run(command, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return result.returncode, result.stdout, result.stderr


FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)


def check_terminal_bytes(name, term, terminal):
    """A dumb terminal gets no control sequence; the other one is erased
    with ESC [ K."""
    if term == "dumb":
        check(b"\x1b" not in terminal, "%s, TERM=dumb: a control sequence was written" % name)
    else:
        check(ERASE in terminal, "%s, TERM=%s: the line was not erased with ESC [ K" %
              (name, term))


def write_stack(folder, count, rng):
    os.makedirs(folder)
    for z in range(count):
        samples = rng.integers(0, 4000, size=(32, 32), dtype=np.uint16)
        tifffile.imwrite(os.path.join(folder, "%03d.tif" % z), samples)


def shiftdev3_disk_cases(bin_dir, work, rng, term):
    name = "shiftdev3-disk, TERM=%s" % term
    program = os.path.join(bin_dir, "shiftdev3-disk")
    temporary = os.path.join(work, "planes-" + term)
    os.makedirs(temporary)
    first = os.path.join(work, "first")
    second = os.path.join(work, "second")
    if not os.path.isdir(first):
        write_stack(first, 8, rng)
        write_stack(second, 8, rng)
    command = [program, first, "-", second, "-", "0", "0", "0", "4", "4", "2", temporary]
    env = environment(term)

    status, out, terminal = run_on_terminal(command, env)
    plain_status, plain_out, plain_err = run_redirected(command)
    check(status == 0, "%s: status %d" % (name, status))
    check(PROGRESS.search(terminal) is not None, "%s: no progress line drawn" % name)
    check(screen_lines(terminal) == [b""], "%s: the terminal shows %r" %
          (name, screen_lines(terminal)))
    check_terminal_bytes(name, term, terminal)
    check(plain_status == 0 and plain_err == b"", "%s redirected: status %d, stderr %r" %
          (name, plain_status, plain_err[:200]))
    check(out == plain_out, "%s: standard output differs from the redirected run's" % name)

    # Standard output on the same terminal: the result lines alone stay on the
    # screen, never torn by the progress line drawn in the phases before.
    status, _, terminal = run_on_terminal(command, env, stdout_on_terminal=True)
    expected = plain_out.decode().split("\n")
    check(status == 0, "%s, both streams on the terminal: status %d" % (name, status))
    check(PROGRESS.search(terminal) is not None,
          "%s, both streams on the terminal: no progress line drawn" % name)
    check([line.decode() for line in screen_lines(terminal)] == expected,
          "%s, both streams on the terminal: the screen is not the result lines" % name)

    # A failing run: the message stands alone on its line.
    blocker = os.path.join(work, "not-a-directory")
    open(blocker, "w").close()
    failing = command[:-1] + [blocker]
    status, out, terminal = run_on_terminal(failing, env)
    plain_status, plain_out, plain_err = run_redirected(failing)
    check(status == 1 and out == b"", "%s failing: status %d, stdout %r" % (name, status, out))
    check(screen_lines(terminal) == [plain_err.rstrip(b"\n"), b""],
          "%s failing: the terminal shows %r, redirected %r" %
          (name, screen_lines(terminal), plain_err))


def points_file(path, count, rng):
    """count points "x y z value" on a 16 x 16 x 4 grid, then a word that
    stops the reading with a warning."""
    cells = rng.integers(0, [16, 16, 4, 1000], size=(count, 4))
    with open(path, "wb") as f:
        f.write("".join("%d %d %d %d\n" % tuple(row) for row in cells).encode())
        f.write(b"end\n")
    return count + 1


def tab2vol_cases(bin_dir, work, rng, term):
    name = "tab2vol, TERM=%s" % term
    program = os.path.join(bin_dir, "tab2vol")
    grid = ["0", "0", "0", "1", "1", "1", "16", "16", "4", "0", "8"]
    env = environment(term)

    # Reading from a file, with a warning at its end and an output directory
    # that is missing: the warning and the error each on a clean line.
    points = os.path.join(work, "points.txt")
    lines = points_file(points, 2000, rng)
    missing = os.path.join(work, "missing", "stack")
    command = [program] + grid + [missing]
    with open(points, "rb") as stdin:
        status, out, terminal = run_on_terminal(command, env, stdin)
    with open(points, "rb") as stdin:
        plain_status, plain_out, plain_err = run_redirected(command, stdin)
    expected_err = [b'standard input : reading stopped at "end" on line %d, the rest not read '
                    b'(warning).' % lines, (missing + "/0.tif : file not stored.").encode()]
    check(plain_status == 1 and plain_err.split(b"\n") == expected_err + [b""],
          "%s failing, redirected: status %d, stderr %r" % (name, plain_status, plain_err))
    check(status == 1 and out == plain_out, "%s failing: status %d, stdout %r" %
          (name, status, out))
    check(PROGRESS.search(terminal) is not None, "%s: no progress line drawn" % name)
    check(screen_lines(terminal) == expected_err + [b""],
          "%s failing: the terminal shows %r" % (name, screen_lines(terminal)))
    check_terminal_bytes(name, term, terminal)

    # The same reading into a directory that exists: success, the line gone.
    output = os.path.join(work, "stack-" + term)
    os.makedirs(output)
    command = [program] + grid + [output]
    with open(points, "rb") as stdin:
        status, out, terminal = run_on_terminal(command, env, stdin)
    check(status == 0 and out == plain_out, "%s: status %d, stdout %r" % (name, status, out))
    check(screen_lines(terminal) == expected_err[:1] + [b""],
          "%s: the terminal shows %r" % (name, screen_lines(terminal)))


def signal_while_reading(bin_dir, work, term, number):
    """tab2vol waits for more points on a pipe, its line drawn; the signal
    ends it, and the terminal is left without the line."""
    name = "tab2vol, TERM=%s, %s while reading" % (term, signal.Signals(number).name)
    output = os.path.join(work, "signalled-%s-%d" % (term, number))
    os.makedirs(output)
    command = [os.path.join(bin_dir, "tab2vol"), "0", "0", "0", "1", "1", "1", "4", "4", "4",
               "0", "8", output]
    read_end, write_end = os.pipe()
    run = TerminalRun(command, environment(term), stdin=read_end)
    os.close(read_end)
    os.write(write_end, b"0 0 0 1\n1 1 1 2\n")
    drawn = run.wait_for_progress_line()
    run.process.send_signal(number)
    status, out, terminal = run.finish()
    os.close(write_end)
    check(drawn, "%s: no progress line drawn" % name)
    check(status == -number, "%s: status %d" % (name, status))
    check(screen_lines(terminal) == [b""], "%s: the terminal shows %r" %
          (name, screen_lines(terminal)))
    check_terminal_bytes(name, term, terminal)
    check(os.listdir(output) == [], "%s: files left: %r" % (name, os.listdir(output)))


def signal_while_storing(bin_dir, work, rng, term):
    """tab2img stores its image into a pipe of one page that is not read
    beyond the image's first bytes: the program waits there, inside the store
    (whose own signal handler then runs), its line drawn; SIGINT ends it
    without the line on the terminal."""
    name = "tab2img, TERM=%s, SIGINT while storing" % term
    fifo = os.path.join(work, "image-%s.tif" % term)
    os.mkfifo(fifo)
    pipe = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    fcntl.fcntl(pipe, F_SETPIPE_SZ, 4096)
    # Every cell a random 16-bit value: an image far larger than the pipe,
    # however it is compressed.
    values = rng.integers(0, 65536, size=128 * 128)
    points = "".join("%d %d %d\n" % (i % 128, i // 128, v) for i, v in enumerate(values)).encode()
    command = [os.path.join(bin_dir, "tab2img"), "0", "0", "1", "1", "128", "128", "0", "16", fifo]
    run = TerminalRun(command, environment(term), stdin=subprocess.PIPE)
    run.process.stdin.write(points)
    run.process.stdin.close()
    drawn = run.wait_for_progress_line()
    # The first bytes of the image: the store has begun.
    ready, _, _ = select.select([pipe], [], [], HANG_SECONDS)
    started = bool(ready) and len(os.read(pipe, 16)) > 0
    run.process.send_signal(signal.SIGINT)
    status, out, terminal = run.finish()
    os.close(pipe)
    check(drawn, "%s: no progress line drawn" % name)
    check(started, "%s: no image bytes written" % name)
    check(status == -signal.SIGINT, "%s: status %d" % (name, status))
    check(screen_lines(terminal) == [b""], "%s: the terminal shows %r" %
          (name, screen_lines(terminal)))
    check_terminal_bytes(name, term, terminal)


def short_run_before_the_delay(bin_dir):
    """A run that ends before the delay draws nothing at all."""
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples")
    command = [os.path.join(bin_dir, "shiftdev3-fft"), os.path.join(folder, "stack1"), "-",
               os.path.join(folder, "stack2"), os.path.join(folder, "names2.txt"), "0", "0", "0",
               "8", "6", "4"]
    for term in TERMS:
        status, _, terminal = run_on_terminal(command, environment(term, delay="1000000"))
        check(status == 0 and terminal == b"", "short run, TERM=%s: status %d, terminal %r" %
              (term, status, terminal))


def main():
    bin_dir = sys.argv[1]
    rng = np.random.default_rng(14)
    work = tempfile.mkdtemp(prefix="progress-terminal-")
    try:
        short_run_before_the_delay(bin_dir)
        for term in TERMS:
            shiftdev3_disk_cases(bin_dir, work, rng, term)
            tab2vol_cases(bin_dir, work, rng, term)
            for number in ENDING_SIGNALS:
                signal_while_reading(bin_dir, work, term, number)
            signal_while_storing(bin_dir, work, rng, term)
    finally:
        shutil.rmtree(work)
    if FAILURES:
        sys.exit("%d check(s) failed" % len(FAILURES))
    print("all progress checks passed")


if __name__ == "__main__":
    main()
