#!/usr/bin/env bash
# Installs with apt-get those of the named Debian packages that are missing.
# Needs root for the install; without it, names what is missing and fails.
set -euo pipefail
missing=()
for package in "$@"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
((${#missing[@]})) || exit 0
if [ "$(id -u)" != 0 ]; then
  echo "missing packages: ${missing[*]} (install them with apt-get)" >&2
  exit 1
fi
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
