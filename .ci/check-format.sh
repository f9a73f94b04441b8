#!/usr/bin/env bash
# Fails, naming the files, when a C++ source of the repository is not in the
# house format (.clang-format). Fix with: clang-format -i FILE ...
set -euo pipefail
cd "$(dirname "$0")/.."
tests/install-missing.sh clang-format
unformatted=()
while IFS= read -r file; do
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done < <(git ls-files '*.cpp' '*.h' '*.inc')
if ((${#unformatted[@]})); then
  printf 'not in the house format (clang-format -i fixes them):\n' >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "check-format.sh: every C++ file is in the house format"
