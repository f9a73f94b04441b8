#!/usr/bin/python3
"""Runs one program case and compares what the user would see.

A case is a folder holding:
  cmd       the command line, shell-quoted; the first word is the program
  stdin     optional: bytes fed to standard input (else none)
  stdout    optional: the exact expected standard output (else empty)
  stderr    optional: the exact expected standard error (else empty)
  status    optional: the expected exit status (else 0)
  expect/   optional: files the run must leave in its working folder, byte for byte
  check.py  optional: run with this script's interpreter in the working folder
            after the program; a non-zero exit fails the case
  setup.sh  optional: run with bash in the working folder before the program;
            $PYTHON names this script's interpreter (the one CMake found)
  redirect  optional: a path that receives standard output instead (such as
            /dev/full); standard output is then not compared
  address-limit
            optional: the program runs with its address space limited to this
            many MiB (RLIMIT_AS, as ulimit -v sets it). Such a case is skipped
            (exit status 77) when run with --no-address-limit: a build with
            AddressSanitizer reserves far more address space than any limit.
Everything else in the folder is copied into a fresh working folder first, so
inputs sit beside cmd and are named relative to it.
check.py and setup.sh find tests/case_support.py: this folder leads PYTHONPATH.
"""
import argparse
import os
import resource
import shlex
import shutil
import subprocess
import sys
import tempfile

CONTROL = {"cmd", "stdin", "stdout", "stderr", "status", "expect", "check.py", "setup.sh",
           "redirect", "address-limit"}
SKIPPED = 77


def read_optional(path, default=b""):
    if os.path.exists(path):
        with open(path, "rb") as f:
            return f.read()
    return default


def show(label, data):
    text = data.decode("latin-1")
    return f"--- {label} ({len(data)} bytes)\n{text[:4000]}\n"


def address_limiter(limit):
    """The preexec_fn that limits the child's address space, or None."""
    if limit is None:
        return None
    return lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="folder of the programs")
    parser.add_argument("--no-address-limit", action="store_true",
                        help="skip the cases that limit the address space")
    parser.add_argument("case", help="case folder")
    args = parser.parse_args()
    case = os.path.abspath(args.case)

    limit_text = read_optional(os.path.join(case, "address-limit")).decode().strip()
    limit = int(limit_text) << 20 if limit_text else None
    if limit is not None and args.no_address_limit:
        print(f"case {args.case}: skipped, its address-space limit cannot hold a sanitizer build")
        return SKIPPED

    with open(os.path.join(case, "cmd")) as f:
        words = shlex.split(f.read())
    program = os.path.join(os.path.abspath(args.bin), words[0])
    expected_out = read_optional(os.path.join(case, "stdout"))
    expected_err = read_optional(os.path.join(case, "stderr"))
    expected_status = int(read_optional(os.path.join(case, "status"), b"0").strip() or 0)

    failures = []
    with tempfile.TemporaryDirectory(prefix="case-") as work:
        for name in os.listdir(case):
            if name in CONTROL:
                continue
            source = os.path.join(case, name)
            target = os.path.join(work, name)
            if os.path.isdir(source):
                shutil.copytree(source, target)
            else:
                shutil.copy(source, target)
        env = dict(os.environ, BIN=os.path.abspath(args.bin), PYTHON=sys.executable)
        here = os.path.dirname(os.path.abspath(__file__))
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [here, env.get("PYTHONPATH")]))
        if os.path.exists(os.path.join(case, "setup.sh")):
            subprocess.run(["bash", os.path.join(case, "setup.sh")], cwd=work, env=env, check=True)
        stdin_path = os.path.join(case, "stdin")
        stdin = open(stdin_path, "rb") if os.path.exists(stdin_path) else subprocess.DEVNULL
        redirect = read_optional(os.path.join(case, "redirect")).decode().strip()
        stdout = open(redirect, "wb") if redirect else subprocess.PIPE
        try:
            run = subprocess.run([program] + words[1:], cwd=work, stdin=stdin, stdout=stdout,
                                 stderr=subprocess.PIPE, timeout=600, env=env,
                                 preexec_fn=address_limiter(limit))
        finally:
            if stdin is not subprocess.DEVNULL:
                stdin.close()
            if redirect:
                stdout.close()
        if redirect:
            run.stdout = expected_out

        if run.returncode != expected_status:
            failures.append(f"exit status {run.returncode}, expected {expected_status}")
        if run.stdout != expected_out:
            failures.append("standard output differs\n" + show("got", run.stdout) +
                            show("expected", expected_out))
        if run.stderr != expected_err:
            failures.append("standard error differs\n" + show("got", run.stderr) +
                            show("expected", expected_err))
        expect_dir = os.path.join(case, "expect")
        if os.path.isdir(expect_dir):
            for root, _, files in os.walk(expect_dir):
                for name in files:
                    wanted = os.path.join(root, name)
                    relative = os.path.relpath(wanted, expect_dir)
                    produced = os.path.join(work, relative)
                    if not os.path.exists(produced):
                        failures.append(f"file {relative} not written")
                    elif read_optional(produced) != read_optional(wanted):
                        failures.append(f"file {relative} differs from expect/{relative}")
        check = os.path.join(case, "check.py")
        if os.path.exists(check):
            result = subprocess.run([sys.executable, check], cwd=work, env=env,
                                    capture_output=True, text=True)
            if result.returncode != 0:
                failures.append("check.py failed\n" + result.stdout + result.stderr)

    if failures:
        print(f"case {args.case}: FAILED")
        for failure in failures:
            print(failure)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
