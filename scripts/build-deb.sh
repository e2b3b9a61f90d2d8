#!/usr/bin/env bash
# Builds the Debian packages tallowmere_<version>_amd64.deb (the headless collector) and
# tallowmere-window_<version>_amd64.deb (its settings window), and checks them with lintian.
#   scripts/build-deb.sh              a Release build of its own in build/deb, with Debian's
#                                     hardening flags (dpkg-buildflags)
#   scripts/build-deb.sh BUILD_DIR    the packages of a build that exists already (the test
#                                     command's, which saves a second build)
#   scripts/build-deb.sh BUILD_DIR VERSION
#                                     the same packages under another version, in
#                                     BUILD_DIR/packages-VERSION (the test of an upgrade)
# Prints the paths of the packages on its last two lines, the collector's first.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -ge 1 ]; then
  dir=$1
else
  dir=build/deb
  eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
  export CXXFLAGS="$CXXFLAGS $CPPFLAGS"  # CMake reads no CPPFLAGS: _FORTIFY_SOURCE goes here
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DTM_TESTS=OFF -DTM_BENCH=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON >/dev/null
fi
cmake --build "$dir" -j "$(nproc)" --target tallowmere tm_package_files >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
out=$dir
cpack_args=()
if [ $# -ge 2 ]; then
  version=$2
  out=$dir/packages-$version
  mkdir -p "$out"
  cpack_args=(-D "CPACK_PACKAGE_VERSION=$version" -B "$out")
fi
(cd "$dir" && cpack -G DEB "${cpack_args[@]}" >/dev/null)
debs=()
for name in tallowmere tallowmere-window; do
  deb="$out/${name}_${version}_amd64.deb"
  [ -f "$deb" ] || { echo "build-deb.sh: no $deb" >&2; exit 1; }
  debs+=("$deb")
done
if command -v lintian >/dev/null; then
  # Every tag that remains is justified in packaging/deb/lintian-overrides*.
  lintian --fail-on error,warning "${debs[@]}" >&2
fi
printf '%s\n' "${debs[@]}"
