#!/usr/bin/python3
"""Checks stitch3 end to end on known answers (tests/stitch_scene.py): a
synthetic scene cut into a 3 x 3 grid of 64 x 64 x 16 tiles overlapping by
20 %, their nominal offsets off by up to 3 voxels.

  - stitch3 recovers every true offset exactly (the solved placement lines on
    standard error, nothing else there) and the composite (the tiles'
    brightness equalised, which changes nothing here, blended by their
    distance to their borders) equals the scene over the covered area to
    within the quantisation step, the none value elsewhere;
  - the same bytes with GNU parallel running more jobs than cores, and with a
    login file naming ":" (the local machine);
  - a tile of pure noise: every pair of it finds its best displacement on
    the edge of its range or a correlation below the cut-off and is left
    out, the tile keeps its nominal offset with a warning, the other tiles
    still lie where they are; with the brightness as recorded the composite
    is the blend of the tiles there;
  - the pair searches run with GRIDSHIFT_THREADS=1 unless it is set,
    tilegains and the composite with the setting as it is (all processors
    when unset);
  - directory and NBS texts holding a backslash, a tab, a blank and quotes,
    quoted in the placements file as mosaic3 reads them, travel through
    tilepairs' job list, stitch3's pair form, placesolve, tilegains and
    mosaic3-blend unchanged;
  - errors: exact message, status 1, nothing on standard output; a TERM
    signal stops the run and its pair searches;
  - the Slurm script's parts run by hand (a stand-in sbatch records the jobs)
    give what stitch3 gives.
Every run has its own TMPDIR, which must be empty afterwards.

Usage: stitch3_grid.py PROGRAMS-FOLDER
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import numpy as np
import tifffile

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TESTS)
import stitch_scene  # noqa: E402

SLURM_SCRIPT = os.path.join(os.path.dirname(TESTS), "examples", "stitch3-slurm.sh")
USAGE = ("usage : stitch3 placements RADIUS THRESHOLD {BRIGHTNESS} none {base step} BPS "
         "directory\n"
         "        stitch3 i j dir1 NBS1 dir2 NBS2 Dx1 Dy1 Dz1 Dx2 Dy2 Dz2\n")
RADIUS, THRESHOLD = "8", "1"

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


class Runner:
    def __init__(self, programs, root):
        self.programs = programs
        self.root = root
        self.count = 0

    def env(self, extra=None):
        return stitch_scene.stitch3_environment(self.root, extra)

    def fresh_tmp(self):
        self.count += 1
        tmp = os.path.join(self.root, f"tmp-{self.count}")
        os.mkdir(tmp)
        return tmp

    def run(self, args, cwd, extra=None, program=None):
        """Runs stitch3 with its own TMPDIR and checks that TMPDIR is left
        empty."""
        tmp = self.fresh_tmp()
        env = self.env(extra)
        env["TMPDIR"] = tmp
        run = subprocess.run([program or os.path.join(self.programs, "stitch3")] + args, cwd=cwd,
                             env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=600)
        check(not os.listdir(tmp), f"stitch3 {args}: left {os.listdir(tmp)} in TMPDIR")
        return run


def samples(path, scratch):
    """The samples of a written (LZW) image, through an uncompressed copy
    made by libtiff's tiffcp."""
    plain = os.path.join(scratch, "plain.tif")
    subprocess.run(["tiffcp", "-c", "none", path, plain], check=True, capture_output=True)
    return tifffile.imread(plain)


def slices(folder, scratch):
    names = sorted(os.listdir(folder))
    return names, np.stack([samples(os.path.join(folder, name), scratch) for name in names])


def tile_samples(work, k):
    folder = os.path.join(work, f"tile_{k}")
    return np.stack([tifffile.imread(os.path.join(folder, name))
                     for name in sorted(os.listdir(folder))])


def feathering(n):
    """d(i, n) = min(i + 1, n - i), the blend's weight along one axis."""
    i = np.arange(n)
    return np.minimum(i + 1, n - i).astype(np.float64)


def check_composite(grid, work, report, offsets, what, scratch):
    """The composite in work/out, decoded with its report lines, against the
    blend of the tiles' samples at the offsets (each weighted by the product
    over the axes of its distance to the tile's border): within half a step
    where a tile covers, the none value 0 elsewhere. When every tile lies at
    its true offset, that blend is the scene itself over the covered area."""
    names, codes = slices(os.path.join(work, "out"), scratch)
    lines = [line.split("\t") for line in report.splitlines()]
    covered, low = grid.covered(offsets)
    check(codes.shape == covered.shape, f"{what}: composite {codes.shape}, expected {covered.shape}")
    check([f[0] + ".tif" for f in lines] == names, f"{what}: report names {report!r}, files {names}")
    if failures:
        return
    total = np.zeros(covered.shape)
    count = np.zeros(covered.shape)
    weight = (feathering(grid.depth)[:, None, None] * feathering(grid.height)[None, :, None] *
              feathering(grid.width)[None, None, :])
    for k, offset in enumerate(offsets):
        x, y, z = (o - lo for o, lo in zip(offset, low))
        part = (slice(z, z + grid.depth), slice(y, y + grid.height), slice(x, x + grid.width))
        total[part] += weight * tile_samples(work, k)
        count[part] += weight
    expected = np.where(count > 0, total / np.where(count > 0, count, 1), 0.0)
    if list(offsets) == grid.true:
        start = [lo - o for lo, o in zip(low, grid.origin)]
        scene = grid.scene[start[2]:start[2] + covered.shape[0],
                           start[1]:start[1] + covered.shape[1],
                           start[0]:start[0] + covered.shape[2]]
        check(np.array_equal(expected[covered], scene[covered]),
              f"{what}: the tiles are not the scene at their true offsets")
    base = np.array([float(f[3]) for f in lines])[:, None, None]
    step = np.array([float(f[4]) for f in lines])[:, None, None]
    error = np.abs(base + step * codes - expected)
    tolerance = np.broadcast_to(step / 2 * (1 + 1e-9) + 1e-9, error.shape)
    check(np.all(error <= tolerance), f"{what}: composite differs by up to {error.max()}")


def check_recovery(runner, work, grid):
    os.mkdir(os.path.join(work, "out"))
    run = runner.run(["tiles.txt", RADIUS, THRESHOLD, "0", "16", "out"], work)
    if not check(run.returncode == 0, f"grid: status {run.returncode}, stderr {run.stderr}"):
        return None
    check(run.stderr == grid.placement_lines(grid.true),
          f"grid: placements\n{run.stderr}expected\n{grid.placement_lines(grid.true)}")
    check_composite(grid, work, run.stdout, grid.true, "grid", runner.root)
    return run


def check_same_elsewhere(runner, work, reference):
    """More jobs than cores, and a login file naming the local machine."""
    with open(os.path.join(work, "logins.txt"), "w") as f:
        f.write(":\n")
    for name, setting in (("jobs", "-j 7"), ("logins", "--sshloginfile logins.txt")):
        folder = os.path.join(work, f"out-{name}")
        os.mkdir(folder)
        run = runner.run(["tiles.txt", RADIUS, THRESHOLD, "0", "16", f"out-{name}"], work,
                         {"PARALLEL": setting})
        check(run.returncode == 0 and run.stdout == reference.stdout and
              run.stderr == reference.stderr and
              stitch_scene.same_files(folder, os.path.join(work, "out")),
              f"PARALLEL='{setting}': another result: {run.returncode} {run.stderr}")


def check_noise_tile(runner, root):
    grid = stitch_scene.standard_grid()
    noise = 4  # the middle tile: eight pairs
    work = os.path.join(root, "noise")
    os.mkdir(work)
    grid.write(work, noise_tile=noise)
    os.mkdir(os.path.join(work, "out"))
    run = runner.run(["tiles.txt", RADIUS, THRESHOLD, "recorded", "0", "16", "out"], work)
    if not check(run.returncode == 0, f"noise: status {run.returncode}, stderr {run.stderr}"):
        return
    expected = [grid.nominal[k] if k == noise else grid.true[k] for k in range(grid.count)]
    lines = run.stderr.splitlines(keepends=True)
    warnings = [line for line in lines if line.endswith(" (warning).\n")]
    check("".join(lines[len(warnings):]) == grid.placement_lines(expected),
          f"noise: placements {run.stderr}")
    edge = " : best displacement on the edge of the range, pair left out (warning).\n"
    weak = re.compile(r"^pair \d+ \d+ : correlation \d\.\d{6} below 0\.5, pair left out "
                      r"\(warning\)\.\n$")
    left_out = {tuple(map(int, line.split()[1:3])) for line in warnings
                if line.endswith(edge) or weak.match(line)}
    check(len(left_out) == 8 and all(noise in pair for pair in left_out),
          f"noise: left out {sorted(left_out)}, expected the 8 pairs of tile {noise}")
    check(not any(" : dropped, " in line for line in warnings), f"noise: drops {warnings}")
    check(f"tile {noise} : not connected to tile 0, nominal offset kept (warning).\n" in warnings,
          f"noise: no warning for tile {noise}: {warnings}")
    check_composite(grid, work, run.stdout, expected, "noise", runner.root)


def wrapped_programs(runner, programs, name, body, wrapped=("shiftncc3",)):
    """A programs folder in which each wrapped program (shiftncc3) is a
    wrapper script running body (bash, $0 its name) before the real program,
    and stitch3 a copy that finds them."""
    folder = os.path.join(runner.root, name)
    os.mkdir(folder)
    for program in os.listdir(programs):
        if program != "stitch3" and program not in wrapped:
            os.symlink(os.path.join(programs, program), os.path.join(folder, program))
    shutil.copy(os.path.join(programs, "stitch3"), folder)
    for program in wrapped:
        with open(os.path.join(folder, program), "w") as f:
            f.write(f'#!/bin/bash\n{body}\nexec {os.path.join(programs, program)} "$@"\n')
        os.chmod(os.path.join(folder, program), 0o755)
    return os.path.join(folder, "stitch3")


def two_tiles(grid, work, name="pair.txt"):
    with open(os.path.join(work, name), "w") as f:
        for k in (0, 1):
            f.write(f"tile_{k} - {' '.join(map(str, grid.nominal[k]))}\n")


def check_threads(runner, programs, work, grid):
    stitch3 = wrapped_programs(
        runner, programs, "threads",
        'printf \'%s %s\\n\' "${0##*/}" "${GRIDSHIFT_THREADS-unset}" >> "$THREAD_LOG"',
        ("shiftncc3", "tilegains", "mosaic3-blend"))
    two_tiles(grid, work)
    for setting, search, composite in ((None, "1", "unset"), ("2", "2", "2")):
        log = os.path.join(runner.root, f"threads-{search}.log")
        folder = os.path.join(work, f"out-threads-{search}")
        os.mkdir(folder)
        extra = {"THREAD_LOG": log}
        if setting:
            extra["GRIDSHIFT_THREADS"] = setting
        run = runner.run(["pair.txt", RADIUS, THRESHOLD, "0", "16", folder], work, extra, stitch3)
        seen = open(log).read() if os.path.exists(log) else ""
        expected = f"shiftncc3 {search}\ntilegains {composite}\nmosaic3-blend {composite}\n"
        check(run.returncode == 0 and seen == expected,
              f"GRIDSHIFT_THREADS={setting}: the programs saw {seen!r}, expected {expected!r}, "
              f"status {run.returncode}")


def check_odd_names(runner, programs, work, grid):
    """A directory with a backslash, another with an apostrophe, double
    quotes, a blank and a tab (quoted in the placements file as mosaic3
    reads it), an NBS name file with a tab and a blank."""
    shutil.copytree(os.path.join(work, "tile_0"), os.path.join(work, "odd\\dir"))
    odd = 'it\'s "t\t01"'
    shutil.copytree(os.path.join(work, "tile_1"), os.path.join(work, odd))
    names = "list\tof names.txt"
    with open(os.path.join(work, names), "w") as f:
        f.write("".join(f"{z:02d}.tif\n" for z in range(grid.depth)))
    quoted = "'it'\"'\"'s \"t\t01\"'"
    with open(os.path.join(work, "odd.txt"), "w") as f:
        f.write(f"odd\\dir - 0 0 0\n{quoted} 'list\tof names.txt' "
                f"{' '.join(map(str, grid.nominal[1]))}\n")
    pairs = subprocess.run([os.path.join(programs, "tilepairs"), "odd.txt", RADIUS], cwd=work,
                           capture_output=True, text=True)
    check(pairs.stdout == "0\t1\todd\\\\dir\t-\tit's \"t\\t01\"\tlist\\tof names.txt"
          "\t43\t-8\t-8\t57\t8\t8\n",
          f"tilepairs with odd names: {pairs.stdout!r} {pairs.stderr!r}")
    os.mkdir(os.path.join(work, "out-odd"))
    run = runner.run(["odd.txt", RADIUS, THRESHOLD, "0", "16", "out-odd"], work)
    x, y, z = grid.true[1]
    check(run.returncode == 0 and
          run.stderr == f"odd\\dir\t-\t0\t0\t0\n{quoted}\t'list\tof names.txt'\t{x}\t{y}\t{z}\n",
          f"odd names: status {run.returncode}, stderr {run.stderr!r}")
    check(len(os.listdir(os.path.join(work, "out-odd"))) == len(run.stdout.splitlines()) > 0,
          f"odd names: composite {os.listdir(os.path.join(work, 'out-odd'))}, report {run.stdout!r}")
    # The pair form on its own: one line for placesolve.
    fields = pairs.stdout.rstrip("\n").split("\t")
    one = runner.run(fields, work)
    words = one.stdout.split("\t")
    check(one.returncode == 0 and one.stderr == "" and len(words) == 6 and
          words[:2] == ["0", "1"] and
          all(abs(float(w) - t) < 0.25 for w, t in zip(words[2:5], grid.true[1])),
          f"pair form: {one.stdout!r} {one.stderr!r}")


def check_errors(runner, programs, root, grid):
    work = os.path.join(root, "errors")
    os.mkdir(work)
    for k in (0, 1, 2):
        shutil.copytree(os.path.join(root, "grid", f"tile_{k}"), os.path.join(work, f"tile_{k}"))
    with open(os.path.join(work, "row.txt"), "w") as f:
        f.write("".join(f"tile_{k} - {' '.join(map(str, grid.nominal[k]))}\n" for k in (0, 1, 2)))
    with open(os.path.join(work, "nowhere.txt"), "w") as f:
        f.write("tile_0 - 0 0 0\nnowhere - 51 0 0\n")
    os.mkdir(os.path.join(work, "out"))
    tail = ["0", "16", "out"]
    cases = [
        ([], USAGE),
        (["row.txt", RADIUS, THRESHOLD, "0", "16", "out", "a", "b", "c", "d"], USAGE),
        (["row.txt", RADIUS, THRESHOLD, "0", "16", "out", "extra"], "bad brightness.\n"),
        (["row.txt", RADIUS, THRESHOLD, "equalise", "0", "16", "out"], "bad brightness.\n"),
        (["missing.txt", RADIUS, THRESHOLD] + tail, "missing.txt : file not open.\n"),
        (["nowhere.txt", RADIUS, THRESHOLD] + tail, "nowhere : directory not open.\n"),
        (["row.txt", "-1", THRESHOLD] + tail, "bad radius.\n"),
        (["row.txt", RADIUS, "0"] + tail, "bad threshold.\n"),
        (["row.txt", RADIUS, THRESHOLD, "0", "17", "out"], "bad BPS.\n"),
        (["row.txt", RADIUS, THRESHOLD, "0", "x", "out"], "bad BPS.\n"),
        (["row.txt", RADIUS, THRESHOLD, "0", "0", "0", "16", "out"], "bad step.\n"),
        (["row.txt", RADIUS, THRESHOLD, "0", "0", "-0.5", "16", "out"], "bad step.\n"),
        (["row.txt", RADIUS, THRESHOLD, "0", "16", "nothere"], "nothere : not a directory.\n"),
        (["x", "1", "a", "-", "b", "-", "0", "0", "0", "0", "0", "0"], "bad tile number.\n"),
    ]
    for args, message in cases:
        run = runner.run(args, work)
        check(run.returncode == 1 and run.stdout == "" and run.stderr == message,
              f"stitch3 {args}: status {run.returncode}, stdout {run.stdout!r}, "
              f"stderr {run.stderr!r}, expected {message!r}")

    # Without GNU parallel on the search path.
    tools = os.path.join(root, "no-parallel")
    os.mkdir(tools)
    for tool in ("readlink", "mktemp", "rm", "cat"):
        os.symlink(shutil.which(tool), os.path.join(tools, tool))
    run = runner.run(["row.txt", RADIUS, THRESHOLD] + tail, work, {"PATH": tools})
    check(run.returncode == 1 and run.stdout == "" and
          run.stderr == "parallel : GNU parallel not found.\n",
          f"without parallel: {run.returncode} {run.stderr!r}")

    # A tile whose headers read but whose data is cut short: the list of
    # pairs is made, both searches with tile 1 fail.
    image = os.path.join(work, "tile_1", "05.tif")
    os.truncate(image, 1000)
    run = runner.run(["row.txt", RADIUS, THRESHOLD] + tail, work)
    lost = "tile_1/05.tif : unexpected end of file.\n"
    expected = (lost + "pair 0 1 : displacement search failed.\n" +
                lost + "pair 1 2 : displacement search failed.\n" +
                "row.txt : 2 of 2 pair searches failed.\n")
    check(run.returncode == 1 and run.stdout == "" and run.stderr == expected,
          f"failing search: status {run.returncode}, stderr {run.stderr!r}")
    check(os.listdir(os.path.join(work, "out")) == [], "a failed run wrote a composite")


def check_signal(runner, programs, work):
    """TERM while the pair searches run: the run ends by the signal, its
    TMPDIR is removed and no search keeps running."""
    mark = os.path.join(runner.root, "searching")
    stitch3 = wrapped_programs(runner, programs, "signal",
                               f'printf %s $$ > {mark}.part && mv {mark}.part {mark} && exec sleep 60')
    tmp = runner.fresh_tmp()
    env = runner.env({"TMPDIR": tmp})
    os.mkdir(os.path.join(work, "out-signal"))
    process = subprocess.Popen([stitch3, "pair.txt", RADIUS, THRESHOLD, "0", "16", "out-signal"],
                               cwd=work, env=env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 60
    while not os.path.exists(mark) and time.time() < deadline and process.poll() is None:
        time.sleep(0.05)
    if not check(os.path.exists(mark), "signal: the search did not start"):
        process.kill()
        process.wait()
        return
    search = int(open(mark).read())
    process.send_signal(signal.SIGTERM)
    try:
        status = process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        status = process.wait()
    check(status == -signal.SIGTERM, f"signal: status {status}, expected death by TERM")
    check(not os.listdir(tmp), f"signal: left {os.listdir(tmp)} in TMPDIR")
    for _ in range(100):
        try:
            os.kill(search, 0)
        except ProcessLookupError:
            break
        time.sleep(0.05)
    else:
        os.kill(search, signal.SIGKILL)
        check(False, "signal: the pair search kept running")


def check_slurm(runner, programs, work, reference):
    calls = os.path.join(runner.root, "sbatch-calls")
    fake = os.path.join(runner.root, "fake-slurm")
    os.makedirs(calls)
    os.makedirs(fake)
    with open(os.path.join(fake, "sbatch"), "w") as f:
        f.write('#!/bin/bash\nn=1\nwhile [ -e "$SBATCH_CALLS/$n" ]; do n=$((n + 1)); done\n'
                'printf \'%s\\0\' "$@" > "$SBATCH_CALLS/$n"\n'
                '[ "$1" = --parsable ] && echo "4242;cluster"\nexit 0\n')
    os.chmod(os.path.join(fake, "sbatch"), 0o755)
    env = runner.env({"SBATCH_CALLS": calls,
                      "PATH": fake + os.pathsep + programs + os.pathsep + os.environ["PATH"]})
    os.mkdir(os.path.join(work, "out-slurm"))

    def script(args, extra=None):
        return subprocess.run(["bash", SLURM_SCRIPT] + args, cwd=work, env=dict(env, **(extra or {})),
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)

    run = script(["submit", "work", "tiles.txt", RADIUS, THRESHOLD, "0", "16", "out-slurm"])
    recorded = [open(os.path.join(calls, name), "rb").read().decode().split("\0")[:-1]
                for name in sorted(os.listdir(calls), key=int)]
    count = len(open(os.path.join(work, "work", "pairs.txt")).read().splitlines())
    expected = [["--parsable", f"--array=1-{count}", SLURM_SCRIPT, "task", "work"],
                ["--dependency=afterok:4242", SLURM_SCRIPT, "collect", "work", "tiles.txt",
                 THRESHOLD, "0", "16", "out-slurm"]]
    if not check(run.returncode == 0 and recorded == expected,
                 f"slurm submit: {run.returncode} {run.stderr} {recorded}"):
        return
    for task in range(1, count + 1):
        run = script(recorded[0][3:], {"SLURM_ARRAY_TASK_ID": str(task)})
        check(run.returncode == 0 and run.stdout == "" and run.stderr == "",
              f"slurm task {task}: {run.returncode} {run.stderr}")
    run = script(recorded[1][2:])
    placed_path = os.path.join(work, "work", "placed.txt")
    placed = open(placed_path).read() if os.path.exists(placed_path) else None
    check(run.returncode == 0 and run.stdout == reference.stdout and placed == reference.stderr and
          stitch_scene.same_files(os.path.join(work, "out-slurm"), os.path.join(work, "out")),
          f"slurm collect: {run.returncode} {run.stderr}")
    run = script(["task", "work"], {"SLURM_ARRAY_TASK_ID": str(count + 1)})
    check(run.returncode == 1 and run.stderr == f"work/pairs.txt : no line {count + 1}.\n",
          f"slurm task beyond the list: {run.returncode} {run.stderr!r}")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    programs = os.path.abspath(sys.argv[1])
    if shutil.which("parallel") is None:
        print("GNU parallel not found: install the Debian package parallel")
        return 1
    with tempfile.TemporaryDirectory(prefix="stitch3-") as root:
        runner = Runner(programs, root)
        work = os.path.join(root, "grid")
        os.mkdir(work)
        grid = stitch_scene.standard_grid()
        grid.write(work)
        reference = check_recovery(runner, work, grid)
        if reference is not None:
            check_same_elsewhere(runner, work, reference)
            check_slurm(runner, programs, work, reference)
        check_noise_tile(runner, root)
        check_threads(runner, programs, work, grid)
        check_odd_names(runner, programs, work, grid)
        check_signal(runner, programs, work)
        check_errors(runner, programs, root, grid)
    if failures:
        print("\n".join(failures))
        return 1
    print("stitch3: grid, noise tile, parallel settings, threads, names, signal, errors, slurm")
    return 0


if __name__ == "__main__":
    sys.exit(main())
