#!/usr/bin/env bash
# Builds the Debian package tallowmere_<version>_amd64.deb and checks it with lintian.
#   scripts/build-deb.sh              a Release build of its own in build/deb, with Debian's
#                                     hardening flags (dpkg-buildflags)
#   scripts/build-deb.sh BUILD_DIR    the package of a build that exists already (the test
#                                     command's, which saves a second build)
# Prints the path of the package on its last line.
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
(cd "$dir" && cpack -G DEB >/dev/null)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")
deb="$dir/tallowmere_${version}_amd64.deb"
[ -f "$deb" ] || { echo "build-deb.sh: no $deb" >&2; exit 1; }
if command -v lintian >/dev/null; then
  # Every tag that remains is justified in packaging/deb/lintian-overrides.
  lintian --fail-on error,warning "$deb" >&2
fi
echo "$deb"
