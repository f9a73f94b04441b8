#!/usr/bin/env bash
# Installs with apt-get the Debian packages that are missing: those of a named
# group, or packages named directly.
#   tests/install-missing.sh build     what building every program and
#                                      README's examples need
#   tests/install-missing.sh tests     that and what the tests need
#   tests/install-missing.sh PACKAGE...
# As root it runs apt-get install -y for what is missing; otherwise it names
# the missing packages on one line and fails. On a system without dpkg it
# checks nothing (the build then names what it lacks).
#
# The groups are the one list of the suite's Debian packages: a new
# dependency is one more line below.
set -euo pipefail

build=(
  cmake          # the build
  make           # the build tool CMake drives
  g++            # C++20 compiler
  pkg-config     # finds libdeflate for the build
  libdeflate-dev # the TIFF reader's Deflate strips
  libeigen3-dev  # placement's least-squares solver
  parallel       # stitch3 runs the pair searches with GNU parallel
  man-db         # man -l man/PAGE.1, as README shows
  python3-dev    # the Python module gridshift: the interpreter's headers,
  python3-numpy  # numpy (the module's arrays, and examples/python/align.py)
  pybind11-dev   # and pybind11
)
tests=(
  "${build[@]}"
  clang             # the ThreadSanitizer build and the fuzz targets
  libclang-rt-14-dev  # their runtime libraries
  libgtest-dev      # the unit tests
  libtiff-tools     # an outside TIFF reader and writer to compare with
  python3           # the scripted checks
  python3-pytest    # the Python module's tests
  python3-scipy
  python3-tifffile
  python3-pil       # independent TIFF writers for the reading matrix
  imagemagick
  gdal-bin
  groff             # the manual pages' rendering check
)

wanted=()
for name in "$@"; do
  case "$name" in
    build) wanted+=("${build[@]}") ;;
    tests) wanted+=("${tests[@]}") ;;
    *) wanted+=("$name") ;;
  esac
done

command -v dpkg-query >/dev/null || exit 0
missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
  [ "$status" = installed ] || [[ " ${missing[*]} " == *" $package "* ]] || missing+=("$package")
done
((${#missing[@]})) || exit 0
if [ "$(id -u)" != 0 ]; then
  echo "missing Debian packages: ${missing[*]} (as root: apt-get install ${missing[*]})" >&2
  exit 1
fi
echo "installing the missing Debian packages: ${missing[*]}" >&2
# Waits for another apt-get to finish rather than failing on its lock.
apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq "${missing[@]}" >/dev/null
