#!/usr/bin/env bash
# README's two set-up commands, exactly as README writes them, one after the
# other in one copy of the committed tree (git archive HEAD), inside a
# pristine Debian bookworm root that holds only what a new C++ machine has
# (below): an install step missing from the commands fails here. Between
# them, README's and the manual pages' examples run (tests/scripts/
# doc_examples.py) and every page reads with man -l, as the first command
# alone promises.
#   .ci/pristine-root.sh
# The root is made once by mmdebstrap from this machine's own apt sources and
# archive settings (read from /etc/apt at each run) and kept as a tarball in
# /var/cache/gridshift-ci (GRIDSHIFT_CI_CACHE names another folder), named
# after what it was made from. Every run extracts it afresh into a folder of
# its own there and removes that folder when it ends, however it ends; the
# mounts the build and the tests need (/proc, /sys, /dev, /dev/pts, /dev/shm)
# live in a mount namespace of the run's own, so they vanish with it. The
# commands run with an empty environment (no TERM) but HOME and PATH, and
# standard input empty.
# Needs root (mmdebstrap, mount, chroot).
set -euo pipefail
cd "$(dirname "$0")/.."

# What a new C++ machine has.
base_packages=build-essential,cmake,git,ca-certificates,googletest,libgtest-dev,python3
# The archive settings a root needs to reach the same packages as this machine.
apt_keys=(Acquire::Check-Valid-Until Acquire::Check-Date Acquire::http::Proxy
  Acquire::https::Proxy)
cache=${GRIDSHIFT_CI_CACHE:-/var/cache/gridshift-ci}

if [ "$(id -u)" != 0 ]; then
  echo "pristine-root.sh: needs root (mmdebstrap, mount, chroot)" >&2
  exit 1
fi
tests/install-missing.sh mmdebstrap

# README's set-up commands: the indented lines above its first rule.
mapfile -t commands < <(awk '/^---/ { exit } /^    [^ ]/ { sub(/^    /, ""); print }' README.md)
if [ "${#commands[@]}" != 2 ]; then
  echo "pristine-root.sh: README.md's top holds ${#commands[@]} commands, not 2" >&2
  exit 1
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/run.XXXXXX")
cleanup() {
  # The mounts were made in the run's own namespace; were one still visible
  # here, removing the folder could reach through it.
  if findmnt -rn -o TARGET | grep -qF "$work/"; then
    echo "pristine-root.sh: $work still has mounts, left in place" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

sources=()
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  if [ -s "$file" ] && grep -q '^[^#]' "$file"; then sources+=("$file"); fi
done
for key in "${apt_keys[@]}"; do
  apt-config dump "$key" | grep -F "$key \"" || true
done >"$work/apt.conf"

tarball="$cache/bookworm-$(
  {
    echo "$base_packages"
    cat "${sources[@]}" "$work/apt.conf"
    mmdebstrap --version
  } | sha256sum | cut -c1-16
).tar"
if [ ! -s "$tarball" ]; then
  echo "pristine-root.sh: making the root $tarball" >&2
  mmdebstrap --quiet --variant=apt --include="$base_packages" --aptopt="$work/apt.conf" \
    bookworm "$work/new.tar" "${sources[@]}"
  mv "$work/new.tar" "$tarball"
fi

root="$work/root"
mkdir -p "$root"
tar -xf "$tarball" -C "$root"
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
mkdir -p "$root/root/gridshift"
git archive HEAD | tar -x -C "$root/root/gridshift"

# In a mount namespace of its own: the devices and file systems the build and
# the tests use, then each command in the root.
inner=$(
  cat <<'EOF'
set -euo pipefail
root=$1
shift
mount -t proc proc "$root/proc"
mount -t sysfs -o ro sysfs "$root/sys"
if [ "$(stat -f -c %T /sys/fs/cgroup 2>/dev/null)" = cgroup2fs ]; then
  mount -t cgroup2 -o ro cgroup2 "$root/sys/fs/cgroup"
fi
mount -t tmpfs -o mode=0755 dev "$root/dev"
for device in "null 1 3" "zero 1 5" "full 1 7" "random 1 8" "urandom 1 9" "tty 5 0"; do
  read -r name major minor <<<"$device"
  mknod -m 0666 "$root/dev/$name" c "$major" "$minor"
done
mkdir "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
mount -t tmpfs -o mode=1777 shm "$root/dev/shm"
ln -s /proc/self/fd "$root/dev/fd"
ln -s /proc/self/fd/0 "$root/dev/stdin"
ln -s /proc/self/fd/1 "$root/dev/stdout"
ln -s /proc/self/fd/2 "$root/dev/stderr"
in_root() {
  echo "pristine-root.sh: in the pristine root: $1"
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c 'cd /root/gridshift && eval "$1"' bash "$1" </dev/null
}
in_root "$1"
# What the first command alone promises: README's and the pages' examples
# run, and every page reads with man -l.
in_root 'python3 tests/scripts/doc_examples.py build/bin && for page in man/*.1; do man -l "$page" >/dev/null; done'
in_root "$2"
EOF
)
unshare --mount --propagation private bash -c "$inner" inner "$root" "${commands[@]}" </dev/null
