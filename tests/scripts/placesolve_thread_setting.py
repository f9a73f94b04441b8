#!/usr/bin/python3
"""placesolve and tilepairs run no threads: GRIDSHIFT_THREADS is no setting of
theirs, and whatever it holds (a count, 0, a word, an empty text, a count
beyond 1024) they print exactly what they print without it, warning about
nothing; their errors stay as they are too.

Usage: placesolve_thread_setting.py <bin-dir>
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from case_support import write_image  # noqa: E402

BIN = os.path.abspath(sys.argv[1])
SETTINGS = [None, "1", "4", "0", "abc", "", "2000", "-3"]


def run(args, stdin, cwd, setting):
    env = dict(os.environ)
    env.pop("GRIDSHIFT_THREADS", None)
    if setting is not None:
        env["GRIDSHIFT_THREADS"] = setting
    done = subprocess.run([os.path.join(BIN, args[0])] + args[1:], input=stdin, cwd=cwd,
                          env=env, capture_output=True)
    return done.returncode, done.stdout, done.stderr


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="thread-setting-") as work:
        os.chdir(work)
        for k in range(2):
            write_image(f"a/{k}.tif", [[k + 1] * 6] * 5)
            write_image(f"b/{k}.tif", [[k + 2] * 6] * 5)
        with open("tiles.txt", "w") as f:
            f.write("a - 0 0 0\nb - 4 1 0\n")
        runs = [
            (["tilepairs", "tiles.txt", "2"], b""),
            (["tilepairs", "missing.txt", "2"], b""),
            (["placesolve", "tiles.txt", "1"], b"0 1 5 1 0 7\n"),
            (["placesolve", "tiles.txt", "0"], b""),
            (["placesolve", "tiles.txt", "1"], b"0 1 x\n"),
        ]
        for args, stdin in runs:
            reference = run(args, stdin, work, None)
            if reference[2].startswith(b"GRIDSHIFT_THREADS"):
                failures.append(f"{args}: {reference[2]!r}")
            for setting in SETTINGS[1:]:
                got = run(args, stdin, work, setting)
                if got != reference:
                    failures.append(f"GRIDSHIFT_THREADS={setting!r} {' '.join(args)}: {got}, "
                                    f"without it {reference}")
    if failures:
        print("\n".join(failures))
        return 1
    print("placesolve, tilepairs: the same bytes whatever GRIDSHIFT_THREADS holds")
    return 0


if __name__ == "__main__":
    sys.exit(main())
