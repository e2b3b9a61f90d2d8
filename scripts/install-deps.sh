#!/usr/bin/env bash
# Installs the Debian packages that the collector needs, skipping those already present. Safe to
# run again.
#   scripts/install-deps.sh           everything that building, running and testing it needs (the
#                                     test command): compilers and tools, the settings window's
#                                     Qt, the database servers and drivers, the test peers
#   scripts/install-deps.sh example   only what building the headless collector and running it
#                                     into files needs (scripts/run-example.sh)
set -euo pipefail

# Building the collector and the load generator, and running them into files.
example=(
  cmake g++ pkg-config make
  libssl-dev unixodbc-dev libsystemd-dev libcurl4-openssl-dev libzstd-dev zlib1g-dev
  prometheus-cpp-dev libcivetweb-dev libmaxminddb-dev libsnmp-dev
)
# The rest: tests, benchmarks, tools, the window, databases, peers, packaging.
rest=(
  libgtest-dev libgmock-dev libbenchmark-dev
  unixodbc libsqliteodbc odbc-postgresql odbc-mariadb
  postgresql mariadb-server mariadb-client sqlite3
  clang clang-tidy clang-format
  softflowd bsdutils python3 python3-scapy nfdump pmacct tshark
  rsyslog
  systemd util-linux passwd procps
  dpkg-dev lintian adduser init-system-helpers debootstrap
  qt6-base-dev xvfb xauth fonts-dejavu-core
  clickhouse-server clickhouse-client curl
  zstd linux-perf tzdata prometheus mawk
  gobgpd mmdb-bin libmaxmind-db-writer-perl snmpd snmp
)
case "${1:-all}" in
  example) packages=("${example[@]}") ;;
  all) packages=("${example[@]}" "${rest[@]}") ;;
  *) echo "usage: scripts/install-deps.sh [example]" >&2; exit 2 ;;
esac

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
