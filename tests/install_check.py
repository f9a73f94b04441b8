#!/usr/bin/python3
"""Installs a build into a fresh prefix with `cmake --install` and checks what
a user gets: every program in bin/, a manual page per program and the
overview in share/man/man1/, README.md and the example data set in
share/doc/gridshift/.

Usage: install_check.py CMAKE BUILD-FOLDER PROGRAM...
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import doc_support  # noqa: E402


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    cmake, build, programs = sys.argv[1], sys.argv[2], sorted(sys.argv[3:])
    failures = []
    with tempfile.TemporaryDirectory(prefix="install-") as prefix:
        run = subprocess.run([cmake, "--install", build, "--prefix", prefix],
                             capture_output=True, text=True)
        if run.returncode != 0:
            print("cmake --install failed:\n" + run.stdout + run.stderr)
            return 1
        listing = lambda *parts: sorted(os.listdir(os.path.join(prefix, *parts))) \
            if os.path.isdir(os.path.join(prefix, *parts)) else []
        if listing("bin") != programs:
            failures.append(f"bin/ holds {listing('bin')}, expected {programs}")
        for name in programs:
            if not os.access(os.path.join(prefix, "bin", name), os.X_OK):
                failures.append(f"bin/{name} is not an executable")
        pages = sorted(name + ".1" for name in programs + [doc_support.OVERVIEW])
        if listing("share", "man", "man1") != pages:
            failures.append(f"share/man/man1/ holds {listing('share', 'man', 'man1')}, "
                            f"expected {pages}")
        doc = os.path.join("share", "doc", "gridshift")
        if "README.md" not in listing(doc):
            failures.append(f"{doc}/README.md missing")
        examples = os.path.join(doc_support.ROOT, "examples")
        for root, _, files in os.walk(examples):
            for name in files:
                relative = os.path.relpath(os.path.join(root, name), examples)
                installed = os.path.join(prefix, doc, "examples", relative)
                if not os.path.isfile(installed):
                    failures.append(f"{doc}/examples/{relative} missing")
                elif os.access(os.path.join(root, name), os.X_OK) and \
                        not os.access(installed, os.X_OK):
                    failures.append(f"{doc}/examples/{relative} lost its execute permission")
    if failures:
        print("\n".join(failures))
        return 1
    print(f"{len(programs)} programs, {len(pages)} pages and the documentation installed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
