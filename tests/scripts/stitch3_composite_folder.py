#!/usr/bin/python3
"""stitch3 writes its composite into a fresh folder and moves it into place:
the output directory holds exactly the new slices after a success, exactly
what it held before after a failure or Ctrl-C.

Three tiles in a row (tests/stitch_scene.py, 40 x 40 x 8 voxels). The
output directory holds an older, deeper composite (slices 000.tif ..
119.tif) and files of the user's (notes.txt, a.tif, 7.tiff):
  - a successful run leaves the new slices (0.tif .. 9.tif, the bytes of a
    run into an empty directory), the user's files, no older slice and no
    folder of its own;
  - mosaic3-blend failing after it wrote a slice, and a Ctrl-C (SIGINT to the
    whole process group, as a terminal sends it) while mosaic3-blend writes, each
    leave the directory exactly as it was; the interrupted run ends by the
    signal;
  - a directory that is the directory of a tile is refused before anything
    runs.

Usage: stitch3_composite_folder.py PROGRAMS-FOLDER
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TESTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, TESTS)
import stitch_scene  # noqa: E402

RADIUS, THRESHOLD = "5", "1"
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def contents(folder):
    return {name: open(os.path.join(folder, name), "rb").read() if os.path.isfile(
        os.path.join(folder, name)) else None for name in sorted(os.listdir(folder))}


def environment(root, tmp):
    return stitch_scene.stitch3_environment(root, {"TMPDIR": tmp})


def run(stitch3, args, work, root, name):
    tmp = os.path.join(root, f"tmp-{name}")
    os.mkdir(tmp)
    done = subprocess.run([stitch3] + args, cwd=work, env=environment(root, tmp),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=300)
    check(not os.listdir(tmp), f"{name}: left {os.listdir(tmp)} in TMPDIR")
    return done


def with_composite(programs, root, name, body):
    """A programs folder whose mosaic3-blend is a bash script (body, with the real
    program as $real and the output directory as $out), stitch3 a copy that
    finds it."""
    folder = os.path.join(root, name)
    os.mkdir(folder)
    for program in os.listdir(programs):
        if program not in ("stitch3", "mosaic3-blend"):
            os.symlink(os.path.join(programs, program), os.path.join(folder, program))
    shutil.copy(os.path.join(programs, "stitch3"), folder)
    with open(os.path.join(folder, "mosaic3-blend"), "w") as f:
        f.write(f'#!/bin/bash\nreal={os.path.join(programs, "mosaic3-blend")}\nout=${{@: -1}}\n{body}\n')
    os.chmod(os.path.join(folder, "mosaic3-blend"), 0o755)
    return os.path.join(folder, "stitch3")


def fill_with_old(folder):
    if os.path.exists(folder):
        shutil.rmtree(folder)
    os.mkdir(folder)
    for z in range(120):
        with open(os.path.join(folder, f"{z:03d}.tif"), "wb") as f:
            f.write(b"old slice %d" % z)
    for name in ("notes.txt", "a.tif", "7.tiff"):
        with open(os.path.join(folder, name), "w") as f:
            f.write(f"the user's {name}\n")
    return contents(folder)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    programs = os.path.abspath(sys.argv[1])
    stitch3 = os.path.join(programs, "stitch3")
    with tempfile.TemporaryDirectory(prefix="stitch3-folder-") as root:
        work = os.path.join(root, "work")
        os.mkdir(work)
        grid = stitch_scene.Grid(columns=3, rows=1, width=40, depth=8, step=30, disturbance=2,
                                 seed=29001)
        grid.write(work)
        args = ["tiles.txt", RADIUS, THRESHOLD, "0", "16", "out"]

        os.mkdir(os.path.join(work, "fresh"))
        reference = run(stitch3, args[:-1] + ["fresh"], work, root, "reference")
        check(reference.returncode == 0, f"reference: {reference.stderr!r}")
        new = contents(os.path.join(work, "fresh"))
        check(sorted(new) == [f"{z}.tif" for z in range(len(new))] and len(new) == 10,
              f"reference: slices {sorted(new)}")

        out = os.path.join(work, "out")
        old = fill_with_old(out)
        done = run(stitch3, args, work, root, "success")
        expected = dict(new)
        expected.update({name: old[name] for name in ("notes.txt", "a.tif", "7.tiff")})
        check(done.returncode == 0 and done.stdout == reference.stdout and
              done.stderr == reference.stderr,
              f"success: status {done.returncode}, {done.stderr!r}")
        got = contents(out)
        check(got == expected, f"success: the directory holds {sorted(got)}, expected "
              f"{sorted(expected)} with the new slices' bytes")

        old = fill_with_old(out)
        failing = with_composite(programs, root, "failing",
                               '"$real" "${@:1:$#-1}" "$out" && exit 1')
        done = run(failing, args, work, root, "failure")
        check(done.returncode == 1 and done.stdout == b"", f"failure: status {done.returncode}")
        check(contents(out) == old, f"failure: the directory holds {sorted(contents(out))}")

        old = fill_with_old(out)
        mark = os.path.join(root, "compositing")
        slow = with_composite(programs, root, "slow",
                            f'"$real" "${{@:1:$#-1}}" "$out" > /dev/null && touch {mark} && '
                            'sleep 60')
        tmp = os.path.join(root, "tmp-interrupt")
        os.mkdir(tmp)
        process = subprocess.Popen([slow] + args, cwd=work, env=environment(root, tmp),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.time() + 120
        while not os.path.exists(mark) and time.time() < deadline and process.poll() is None:
            time.sleep(0.05)
        if check(os.path.exists(mark), "interrupt: the composite did not start"):
            os.killpg(process.pid, signal.SIGINT)
        try:
            status = process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            status = process.wait()
        check(status == -signal.SIGINT, f"interrupt: status {status}, expected death by INT")
        check(contents(out) == old, f"interrupt: the directory holds {sorted(contents(out))}")
        check(not os.listdir(tmp), f"interrupt: left {os.listdir(tmp)} in TMPDIR")

        before = contents(os.path.join(work, "tile_1"))
        done = run(stitch3, args[:-1] + ["tile_1"], work, root, "tile")
        check(done.returncode == 1 and done.stdout == b"" and
              done.stderr == b"tile_1 : the directory of a tile.\n",
              f"tile directory: status {done.returncode}, {done.stderr!r}")
        check(contents(os.path.join(work, "tile_1")) == before, "tile directory: changed")
    if failures:
        print("\n".join(failures))
        return 1
    print("stitch3: the composite's folder after success, failure, Ctrl-C; a tile's directory")
    return 0


if __name__ == "__main__":
    sys.exit(main())
