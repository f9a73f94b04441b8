#!/usr/bin/python3
"""stitch3 under hostile and careless names, lost results and pipes.

Three tiles in a row (tests/stitch_scene.py, 40 x 40 x 8 voxels) recorded up
to 2 voxels off their true offsets. Reference: stitch3 in a plain folder
with plain names places every tile right and writes the composite.

  - Names: the run is repeated from a folder, with tile directories and NBS
    arguments whose texts hold every replacement string of GNU parallel
    ({}, {1}, {.}, {#}, {=...=} with Perl code that would make a file),
    $(...) and backticks with commands that would make a file, both quotes,
    tabs, newlines, backslashes, leading dashes, and leading and trailing
    blanks (a name file " ... " and a directory ending in a blank, which
    GNU parallel's column splitting would trim). The placements file quotes
    them as mosaic3 reads them. The run must end with status 0, print the
    same placement lines (those names quoted as placesolve quotes them) and
    the same report lines, write the same composite bytes, and no file of
    the commands may appear anywhere.
  - Lost results: GNU parallel replaced by a stand-in that runs it but loses
    its output (to /dev/full, cut short in the middle of a line, or without
    a pair's line but with the rest), each ending with status 0: stitch3
    names every pair whose result did not arrive, ends with
    "<placements> : n of m pair searches failed." and status 1, prints
    nothing else and writes no composite.
  - Pipes: the placements given as <(cat tiles.txt) and as a named pipe
    (each read once) give the reference run's output; a faulty placements
    file through a pipe is named as given in the message.
Every run has its own TMPDIR, which must be empty afterwards.

Usage: stitch3_hostile.py PROGRAMS-FOLDER
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TESTS)
import stitch_scene  # noqa: E402

RADIUS, THRESHOLD = "5", "1"
MARK = "PWNED"
HOSTILE = ("{}{1}{.}{#}{=system(q(touch " + MARK + "))=}$(touch " + MARK + ")`touch " + MARK +
           "`'\"\t\\\n")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def quoted(word):
    """A word as mosaic3 reads it and placesolve writes it."""
    if word and not any(c in word for c in " \t\n\r\v\f'\""):
        return word
    return "'" + word.replace("'", "'\"'\"'") + "'"


class Runner:
    def __init__(self, programs, root):
        self.programs = programs
        self.root = root
        self.count = 0

    def run(self, args, cwd, path=None, shell=False):
        """stitch3 (or a bash command line) with its own TMPDIR, which must be
        left empty."""
        self.count += 1
        tmp = os.path.join(self.root, f"tmp-{self.count}")
        os.mkdir(tmp)
        env = stitch_scene.stitch3_environment(self.root, {"TMPDIR": tmp})
        if path:
            env["PATH"] = path + os.pathsep + env["PATH"]
        stitch3 = os.path.join(self.programs, "stitch3")
        command = ["bash", "-c", args.replace("STITCH3", stitch3)] if shell else [stitch3] + args
        process = subprocess.Popen(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   start_new_session=True)
        try:
            stdout, stderr = process.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            stdout, stderr = process.communicate()
            failures.append(f"{args}: still running after 120 s")
        check(not os.listdir(tmp), f"{args}: left {os.listdir(tmp)} in TMPDIR")
        return subprocess.CompletedProcess(command, process.returncode, stdout, stderr)


def composite(folder):
    return {name: open(os.path.join(folder, name), "rb").read()
            for name in sorted(os.listdir(folder))}


def write_tiles(grid, work, directories, nbs_for):
    """The tiles under the given directory names, their NBS through nbs_for
    (which may write name files or rename images), and tiles.txt."""
    lines = []
    for k, directory in enumerate(directories):
        shutil.copytree(os.path.join(grid.folder, f"tile_{k}"), os.path.join(work, directory))
        nbs = nbs_for(k, os.path.join(work, directory))
        x, y, z = grid.nominal[k]
        lines.append(f"{quoted(directory)} {quoted(nbs)} {x} {y} {z}\n")
    with open(os.path.join(work, "tiles.txt"), "w") as f:
        f.write("".join(lines))


def plain_nbs(k, folder):
    return "-"


def hostile_nbs(k, folder):
    """Tile 0: an explicit list of renamed images; tile 1: a name file with
    leading and trailing blanks; tile 2: the directory listing."""
    images = sorted(os.listdir(folder))
    if k == 0:
        names = []
        for name in images:
            renamed = "{}{1}-" + name
            os.rename(os.path.join(folder, name), os.path.join(folder, renamed))
            names.append(renamed)
        return "-" + " ".join(names)
    if k == 1:
        name = " " + HOSTILE + " names.txt "
        with open(os.path.join(os.path.dirname(folder), name), "w") as f:
            f.write("".join(f"{image}\n" for image in images))
        return name
    return "-"


def check_names(runner, grid, root, reference):
    """From a hostile folder with plain names, then with hostile names."""
    plain = [f"tile_{k}" for k in range(3)]
    for name, directories, nbs_for in (
            ("plain", plain, plain_nbs),
            ("hostile", ["-" + HOSTILE + "0", " " + HOSTILE + "1 ", "tile 2"], hostile_nbs)):
        folder = os.path.join(root, f"-{name} " + HOSTILE)
        os.mkdir(folder)
        write_tiles(grid, folder, directories, nbs_for)
        os.mkdir(os.path.join(folder, "out"))
        run = runner.run(["tiles.txt", RADIUS, THRESHOLD, "0", "16", "out"], folder)
        nbs = ["-"] * 3
        if nbs_for is hostile_nbs:
            nbs[0] = "-" + " ".join(sorted(os.listdir(os.path.join(folder, directories[0]))))
            nbs[1] = " " + HOSTILE + " names.txt "
        expected = "".join(f"{quoted(d)}\t{quoted(n)}\t{x}\t{y}\t{z}\n"
                           for d, n, (x, y, z) in zip(directories, nbs, grid.true))
        check(run.returncode == 0 and run.stderr.decode() == expected,
              f"{name} names in a hostile folder: status {run.returncode}, stderr {run.stderr!r}, "
              f"expected {expected!r}")
        check(run.stdout == reference.stdout, f"{name} names: report {run.stdout!r}")
        check(composite(os.path.join(folder, "out")) == composite(os.path.join(grid.work, "out")),
              f"{name} names: another composite")
        made = [os.path.join(top, name) for top, _, names in os.walk(root) for name in names
                if name == MARK]
        check(not made, f"{name} names in a hostile folder: a command ran: {made}")


def stand_in(root, name, body):
    """A folder holding a stand-in for GNU parallel that runs the real one."""
    folder = os.path.join(root, name)
    os.mkdir(folder)
    real = shutil.which("parallel")
    with open(os.path.join(folder, "parallel"), "w") as f:
        f.write(f'#!/bin/bash\nreal={real}\nif [ "$1" = --version ]; then exec "$real" "$@"; fi\n'
                f"{body}\nexit 0\n")
    os.chmod(os.path.join(folder, "parallel"), 0o755)
    return folder


def check_lost(runner, grid, root):
    work = grid.work
    losses = [
        ("full", '"$real" "$@" > /dev/full', [(0, 1), (1, 2)]),
        ("cut", '"$real" "$@" | head -c 30', [(0, 1), (1, 2)]),
        ("no-line", '"$real" "$@" | grep -v "^1\t2\t"', [(1, 2)]),
    ]
    for name, body, lost in losses:
        path = stand_in(root, f"parallel-{name}", body)
        os.mkdir(os.path.join(work, f"out-{name}"))
        run = runner.run(["tiles.txt", RADIUS, THRESHOLD, "0", "16", f"out-{name}"], work, path)
        expected = "".join(f"pair {i} {j} : search result not stored.\n" for i, j in lost)
        expected += f"tiles.txt : {len(lost)} of 2 pair searches failed.\n"
        check(run.returncode == 1 and run.stdout == b"" and run.stderr.decode() == expected,
              f"lost results ({name}): status {run.returncode}, stderr {run.stderr!r}, "
              f"expected {expected!r}")
        check(os.listdir(os.path.join(work, f"out-{name}")) == [],
              f"lost results ({name}): wrote {os.listdir(os.path.join(work, f'out-{name}'))}")


def check_pipes(runner, grid, reference):
    work = grid.work
    for name, command in (
            ("substitution", "STITCH3 <(cat tiles.txt) 5 1 0 16 out-substitution"),
            ("fifo", "mkfifo fifo && { cat tiles.txt > fifo & } && STITCH3 fifo 5 1 0 16 out-fifo")):
        os.mkdir(os.path.join(work, f"out-{name}"))
        run = runner.run(command, work, shell=True)
        check(run.returncode == 0 and run.stderr == reference.stderr and
              run.stdout == reference.stdout and
              composite(os.path.join(work, f"out-{name}")) == composite(os.path.join(work, "out")),
              f"placements through a pipe ({name}): status {run.returncode}, {run.stderr!r}")
    run = runner.run("exec 7< <(printf 'tile_0 - 0 0 0\\nx\\n'); STITCH3 /dev/fd/7 5 1 0 16 out",
                     work, shell=True)
    check(run.returncode == 1 and run.stdout == b"" and
          run.stderr == b"/dev/fd/7 : line 2 : bad placement.\n",
          f"faulty placements through a pipe: status {run.returncode}, {run.stderr!r}")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    programs = os.path.abspath(sys.argv[1])
    if shutil.which("parallel") is None:
        print("GNU parallel not found: install the Debian package parallel")
        return 1
    with tempfile.TemporaryDirectory(prefix="stitch3-hostile-") as root:
        runner = Runner(programs, root)
        grid = stitch_scene.Grid(columns=3, rows=1, width=40, depth=8, step=30, disturbance=2,
                                 seed=29001)
        grid.folder = os.path.join(root, "scene")
        grid.write(grid.folder)
        grid.work = os.path.join(root, "plain")
        os.mkdir(grid.work)
        write_tiles(grid, grid.work, [f"tile_{k}" for k in range(3)], plain_nbs)
        os.mkdir(os.path.join(grid.work, "out"))
        reference = runner.run(["tiles.txt", RADIUS, THRESHOLD, "0", "16", "out"], grid.work)
        if check(reference.returncode == 0 and
                 reference.stderr.decode() == grid.placement_lines(grid.true),
                 f"reference: status {reference.returncode}, {reference.stderr!r}"):
            check_names(runner, grid, root, reference)
            check_lost(runner, grid, root)
            check_pipes(runner, grid, reference)
    if failures:
        print("\n".join(failures))
        return 1
    print("stitch3: hostile names, lost results, placements through pipes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
