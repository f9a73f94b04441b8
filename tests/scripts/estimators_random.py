#!/usr/bin/python3
"""The estimators' formula lines against a Python recomputation of the window
extents, displacement counts and transform lengths, on random sizes and ranges
in all four argument forms."""
import random
import subprocess
import sys


def windows(n1, n2, d1, d2):
    first1, end1 = max(d1, 0), min(n1, n2 + d2)
    first2, end2 = max(-d2, 0), min(n2, n1 - d1)
    return first1, end1, first2, end2


def transform_length(n1, n2, d1, d2):
    first1, end1, first2, end2 = windows(n1, n2, d1, d2)
    shift = first1 - first2
    wanted = max(end1 - first1, end2 - first2) + max(d2 - shift, shift - d1) + 1
    length = 1
    while length < wanted:
        length *= 2
    return length


def random_axis(rng, form):
    n1, n2 = rng.randint(1, 300), rng.randint(1, 300)
    if form in (1, 3):
        n2 = n1
    d1 = rng.randint(1 - n2, n1 - 1)
    d2 = rng.randint(d1, n1 - 1)
    return n1, n2, d1, d2


def arguments(axes, form):
    """Command-line values for the form, and the axes the program must see."""
    seen = []
    for n1, n2, d1, d2 in axes:
        if form in (1, 3):
            n2 = n1
        if form in (1, 2):
            d1, d2 = 1 - n2, n1 - 1
        seen.append((n1, n2, d1, d2))
    groups = [[a[0] for a in seen]]
    if form in (2, 4):
        groups.append([a[1] for a in seen])
    if form in (3, 4):
        groups.append([a[2] for a in seen])
        groups.append([a[3] for a in seen])
    return [str(v) for g in groups for v in g], seen


def expected(program, seen):
    if program == "shiftdev3-mem":
        a = [windows(*s) for s in seen]
        ext1 = [w[1] - w[0] for w in a]
        ext2 = [w[3] - w[2] for w in a]
        value = (ext1[0] * ext1[1] * ext1[2] + ext2[0] * ext2[1] * ext2[2]) * 2 / 1048576
        return "(%d*%d*%d+%d*%d*%d)*2/(1024*1024)=%f\n" % (*ext1, *ext2, value)
    if program == "shiftdev2-fft-mem":
        r = [s[3] - s[2] + 1 for s in seen]
        l = [transform_length(*s) for s in seen]
        value = (r[0] * r[1] + 2 * l[0] * l[1]) * 8 / 1048576
        return "(%d*%d+2*%d*%d)*8/(1024*1024)=%f\n" % (*r, *l, value)
    l = [transform_length(*s) for s in seen]
    value = 4 * l[0] * l[1] * l[2] * 8 / 1048576
    return "4*%d*%d*%d*8/(1024*1024)=%f\n" % (*l, value)


def main():
    bin_dir = sys.argv[1]
    rng = random.Random(5)
    failures = 0
    for trial in range(300):
        program = ("shiftdev3-mem", "shiftdev2-fft-mem", "shiftdev3-disk-mem")[trial % 3]
        count = 2 if program == "shiftdev2-fft-mem" else 3
        form = rng.randint(1, 4)
        args, seen = arguments([random_axis(rng, form) for _ in range(count)], form)
        run = subprocess.run([f"{bin_dir}/{program}"] + args, capture_output=True, text=True)
        want = expected(program, seen)
        if run.returncode != 0 or run.stdout != want or run.stderr:
            failures += 1
            print(program, " ".join(args), repr(run.stdout), repr(want), run.stderr)
    print("failures:", failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
