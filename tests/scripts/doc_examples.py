#!/usr/bin/python3
"""Runs every example command of README.md and of the manual pages (man/*.1)
as a user would type it in the repository root, and fails when a command ends
with another status than the text shows, prints other lines than it shows, or
prints on standard error where it is shown to succeed silently. How examples
are marked is described in tests/doc_support.py.

Each block runs in a fresh folder holding a copy of examples/ and build/bin
(the programs' folder given as the argument), with build/bin first on PATH.
Also checks that README and every program's page show an example that runs
the program.

Usage: doc_examples.py PROGRAMS-FOLDER
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import doc_support  # noqa: E402

TIMEOUT = 120


def lines_match(shown, printed):
    """Whether the shown lines (with "..." for any run of lines) match the
    printed lines, field by field."""
    def fields(line):
        return line.split()

    def match(i, j):
        if i == len(shown):
            return j == len(printed)
        if shown[i] == "...":
            return any(match(i + 1, k) for k in range(j, len(printed) + 1))
        return j < len(printed) and fields(shown[i]) == fields(printed[j]) and match(i + 1, j + 1)

    return match(0, 0)


def run_block(source, number, block, programs):
    """Runs the commands of one block; returns the failures."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="doc-example-") as work:
        shutil.copytree(os.path.join(doc_support.ROOT, "examples"),
                        os.path.join(work, "examples"), symlinks=True)
        os.makedirs(os.path.join(work, "build"))
        os.symlink(programs, os.path.join(work, "build", "bin"))
        env = dict(os.environ)
        env["PATH"] = os.path.join(work, "build", "bin") + os.pathsep + env.get("PATH", "")
        env.pop("GRIDSHIFT_THREADS", None)
        for command in doc_support.commands(block):
            try:
                run = subprocess.run(["bash", "-c", command.text], cwd=work, env=env,
                                     stdin=subprocess.DEVNULL, capture_output=True,
                                     timeout=TIMEOUT)
            except subprocess.TimeoutExpired:
                failures.append(f"{source}, example {number}: {command.text}\n"
                                f"  did not end within {TIMEOUT} s")
                break
            out = run.stdout.decode("utf-8", "replace")
            err = run.stderr.decode("utf-8", "replace")
            printed = out.splitlines() + err.splitlines()
            problems = []
            if run.returncode != command.status:
                problems.append(f"status {run.returncode}, the text shows {command.status}")
            if command.shown and not lines_match(command.shown, printed):
                problems.append("printed other lines than the text shows")
            if not command.shown and command.status == 0 and err:
                problems.append("printed on standard error")
            if problems:
                failures.append(
                    f"{source}, example {number}: {command.text}\n  " + "; ".join(problems) +
                    "\n  shown:\n" + "".join(f"    {line}\n" for line in command.shown) +
                    "  printed:\n" + "".join(f"    {line}\n" for line in printed[:40]))
                break  # later commands of the block may need this one
    return failures


def example_sources():
    """(name, blocks) of README.md and every manual page."""
    yield "README.md", doc_support.readme_blocks()
    for name in doc_support.page_names():
        yield f"man/{name}.1", doc_support.page_blocks(doc_support.page_path(name))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    programs = os.path.abspath(sys.argv[1])
    failures = []
    ran = 0
    invoked = {}
    for source, blocks in example_sources():
        invoked[source] = set()
        for number, block in enumerate(blocks, 1):
            block_commands = doc_support.commands(block)
            if not block_commands:
                continue
            for command in block_commands:
                invoked[source] |= doc_support.invoked_programs(command)
                if not command.text.isascii():
                    failures.append(f"{source}, example {number}: not plain ASCII: "
                                    f"{command.text}")
            failures += run_block(source, number, block, programs)
            ran += len(block_commands)

    pages = [name for name in doc_support.page_names() if name != doc_support.OVERVIEW]
    for name in pages:
        if name not in invoked[f"man/{name}.1"]:
            failures.append(f"man/{name}.1: no example runs {name}")
        if name not in invoked["README.md"]:
            failures.append(f"README.md: no example runs {name}")

    print(f"{ran} example commands run")
    if failures:
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
