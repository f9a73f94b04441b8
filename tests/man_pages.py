#!/usr/bin/python3
"""Checks the manual pages in man/:
  - every program has a page man/<program>.1, and every page but the overview
    (gridshift.1) belongs to a program;
  - every page renders with `man --warnings=w -l` (all of groff's warnings) at
    80 columns without a warning and without a line wider than that (an
    example line too long for a terminal), and its NAME line reads as a
    whatis entry;
  - a program's page has the sections NAME, SYNOPSIS, DESCRIPTION, OUTPUT,
    EXIT STATUS, DIAGNOSTICS, EXAMPLES and SEE ALSO in this order (with
    ENVIRONMENT after OUTPUT in the pages of the threaded programs, which must
    name GRIDSHIFT_THREADS there), and its
    DIAGNOSTICS hold the usage text the program prints;
  - the overview names every program.

Usage: man_pages.py PROGRAMS-FOLDER PROGRAM...
"""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import doc_support  # noqa: E402

PROGRAM_SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OUTPUT", "EXIT STATUS", "DIAGNOSTICS",
                    "EXAMPLES", "SEE ALSO"]
# The programs that use GRIDSHIFT_THREADS.
THREADED = set(doc_support.threaded_programs())


def collapsed(text):
    return " ".join(text.split())


def render_problems(man, path):
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MANPAGER="cat", PAGER="cat")
    env.pop("MAN_KEEP_FORMATTING", None)
    run = subprocess.run([man, "--warnings=w", "-l", path], env=env, capture_output=True,
                         text=True)
    problems = []
    if run.returncode != 0:
        problems.append(f"man ended with status {run.returncode}")
    if run.stderr:
        problems.append("man warned:\n" + run.stderr)
    if not run.stdout.strip():
        problems.append("man rendered nothing")
    for line in run.stdout.splitlines():
        if len(line) > 80:
            problems.append(f"a rendered line wider than 80 columns: {line.strip()}")
    return problems


def whatis_problems(lexgrog, path, name):
    run = subprocess.run([lexgrog, path], capture_output=True, text=True)
    if run.returncode != 0 or f'"{name} - ' not in run.stdout:
        return [f"the NAME line does not read as a whatis entry: {run.stdout}{run.stderr}"]
    return []


def usage_text(programs, name):
    run = subprocess.run([os.path.join(programs, name)], capture_output=True, text=True,
                         stdin=subprocess.DEVNULL)
    return run.stderr


def page_problems(path, name, programs):
    problems = []
    sections = doc_support.page_sections(path)
    titles = [title for title, _ in sections]
    with open(path, encoding="utf-8") as f:
        header = next((line for line in f if line.startswith(".TH")), "")
    words = header.split()
    if len(words) < 3 or words[1].strip('"').lower() != name or words[2] != "1":
        problems.append(f".TH line does not name {name} in section 1: {header.strip()}")
    if name == doc_support.OVERVIEW:
        text = collapsed(" ".join(" ".join(lines) for _, lines in sections))
        return problems, text
    expected = list(PROGRAM_SECTIONS)
    if name in THREADED:
        expected.insert(expected.index("OUTPUT") + 1, "ENVIRONMENT")
        environment = " ".join(" ".join(body) for title, body in sections
                               if title == "ENVIRONMENT")
        if "GRIDSHIFT_THREADS" not in environment:
            problems.append("ENVIRONMENT does not name GRIDSHIFT_THREADS")
    if titles != expected:
        problems.append(f"sections {titles}, expected {expected}")
    diagnostics = collapsed(" ".join(lines for title, body in sections
                                     if title == "DIAGNOSTICS" for lines in body))
    usage = usage_text(programs, name)
    if not usage.startswith("usage : "):
        problems.append(f"{name} without arguments did not print a usage text: {usage!r}")
    elif collapsed(usage) not in diagnostics:
        problems.append(f"DIAGNOSTICS does not show the usage text {usage.strip()!r}")
    return problems, None


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    programs_folder = os.path.abspath(sys.argv[1])
    programs = set(sys.argv[2:])
    man = shutil.which("man")
    lexgrog = shutil.which("lexgrog")
    if not man or not lexgrog or not shutil.which("groff"):
        print("man, lexgrog or groff not found: install the Debian packages man-db and groff")
        return 1

    failures = []
    pages = set(doc_support.page_names())
    for missing in sorted(programs - pages):
        failures.append(f"{missing}: no manual page man/{missing}.1")
    for stray in sorted(pages - programs - {doc_support.OVERVIEW}):
        failures.append(f"man/{stray}.1: no program of that name")
    if doc_support.OVERVIEW not in pages:
        failures.append(f"no overview page man/{doc_support.OVERVIEW}.1")

    overview_text = ""
    for name in sorted(pages):
        path = doc_support.page_path(name)
        problems = render_problems(man, path) + whatis_problems(lexgrog, path, name)
        try:
            more, text = page_problems(path, name, programs_folder)
            problems += more
            overview_text = text or overview_text
        except doc_support.RoffError as error:
            problems.append(str(error))
        failures += [f"man/{name}.1: {problem}" for problem in problems]

    for program in sorted(programs):
        if not re.search(rf"(?<![\w-]){re.escape(program)}\s*\(1\)", overview_text):
            failures.append(f"man/{doc_support.OVERVIEW}.1 does not name {program}(1)")
    if set(doc_support.readme_threaded_programs()) != THREADED:
        failures.append("README.md's Threads section does not name the programs of "
                        "tests/threaded-programs.txt")

    print(f"{len(pages)} pages checked")
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
