#!/usr/bin/env bash
# How long the two commands' installations take on a fresh machine: a minimal Debian 12 made by
# debootstrap in a folder (as root), in which `scripts/install-deps.sh example` (what
# scripts/run-example.sh installs) and then `scripts/install-deps.sh` (the rest, what the test
# command installs) run against the same mirror as this machine. Prints the packages and the
# seconds of each step, and how long the example's build takes with the example's packages alone.
# Not part of the test command.
#   scripts/measure-install.sh [FOLDER]     (default build/fresh-root; removed at the end)
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "measure-install.sh: needs root (debootstrap, chroot)" >&2; exit 1; }
root=$(realpath -m "${1:-build/fresh-root}")
mirror=$(sed -n 's/^URIs: //p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | head -1)
mirror=${mirror:-http://deb.debian.org/debian}
cleanup() {
  for m in proc dev/pts dev sys; do umount "$root/$m" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT
rm -rf "$root"

start=$(date +%s)
debootstrap --variant=minbase bookworm "$root" "$mirror" >/dev/null
echo "debootstrap (minbase): $(( $(date +%s) - start )) s, $(chroot "$root" dpkg-query -W | wc -l) packages"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
# Maintainer scripts may not start the database servers inside the folder.
printf '#!/bin/sh\nexit 101\n' > "$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/src"

git archive HEAD | tar -x -C "$root/src"

for step in example build all; do
  if [ $step = build ]; then
    # What scripts/run-example.sh builds, with only the example's packages installed.
    start=$(date +%s)
    chroot "$root" sh -c "cd /src && cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release \
      -DTM_TESTS=OFF -DTM_BENCH=OFF -DTM_WINDOW=OFF >/dev/null &&
      cmake --build build/release -j 4 --target tallowmere tallowmere-loadgen >/dev/null"
    echo "run-example.sh's build (4 jobs): $(( $(date +%s) - start )) s"
    continue
  fi
  before=$(chroot "$root" dpkg-query -W | wc -l)
  start=$(date +%s)
  chroot "$root" bash /src/scripts/install-deps.sh "$([ $step = example ] && echo example)" \
    >/dev/null 2>&1
  seconds=$(( $(date +%s) - start ))
  after=$(chroot "$root" dpkg-query -W | wc -l)
  size=$(chroot "$root" du -sm /usr /var/lib | awk '{s += $1} END {print s}')
  echo "install-deps.sh ${step/all/(everything)}: $seconds s, $((after - before)) packages, $size MiB in /usr and /var/lib"
done
