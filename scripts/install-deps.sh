#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing the collector need,
# skipping those already present. Safe to run again.
set -euo pipefail

packages=(
  cmake g++ pkg-config make
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev
  unixodbc unixodbc-dev libsqliteodbc odbc-postgresql odbc-mariadb
  postgresql mariadb-server mariadb-client sqlite3
  clang clang-tidy clang-format
  softflowd bsdutils python3 python3-scapy nfdump pmacct tshark
  libsystemd-dev systemd util-linux passwd procps
  dpkg-dev lintian adduser init-system-helpers
  qt6-base-dev xvfb xauth fonts-dejavu-core
  libcurl4-openssl-dev clickhouse-server clickhouse-client curl
  libzstd-dev zstd zlib1g-dev linux-perf tzdata
  prometheus-cpp-dev libcivetweb-dev prometheus
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# tshark's wireshark-common would ask whether ordinary users may capture; the tests only read files.
if printf '%s\n' "${missing[@]}" | grep -qx tshark; then
  echo "wireshark-common wireshark-common/install-setuid boolean false" |
    "${sudo_cmd[@]}" debconf-set-selections
fi
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
# nfdump is here for its nfcapd, which the benchmarks run beside the collector; the daemon its
# package enables would take a NetFlow port of its own.
if printf '%s\n' "${missing[@]}" | grep -qx nfdump && command -v systemctl >/dev/null; then
  "${sudo_cmd[@]}" systemctl disable --now nfdump.service >/dev/null 2>&1 || true
fi
# pmacct is here for pmacctd, which the sFlow test runs on a pcap; its own daemons stay off.
if printf '%s\n' "${missing[@]}" | grep -qx pmacct && command -v systemctl >/dev/null; then
  "${sudo_cmd[@]}" systemctl disable --now pmacctd.service nfacctd.service sfacctd.service \
    >/dev/null 2>&1 || true
fi
