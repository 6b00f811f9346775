#!/usr/bin/env bash
# The Debian package: a release build packed by CPack, unpacked into a temporary root and
# started from there on the offscreen platform. The program has no way to be told to quit, so
# it is asked the way a desktop session asks at logout, with SIGTERM, and must end with 0.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash tools/dev.sh install cmake ninja-build g++ qt6-base-dev fonts-dejavu-core dpkg-dev file

build=build/package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DPRADELIX_BENCHMARKS=OFF -DPRADELIX_WARNINGS_AS_ERRORS=ON
cmake --build "$build" -j2
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB)
deb="$(ls "$build"/*.deb)"

root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
dpkg-deb --field "$deb"
dpkg -x "$deb" "$root"
for file in usr/bin/pradelix usr/share/applications/pradelix.desktop \
    usr/share/icons/hicolor/256x256/apps/pradelix.png; do
    [ -f "$root/$file" ] || { echo "missing from the package: $file" >&2; exit 1; }
done
dpkg-deb --field "$deb" Depends | grep -q libqt6widgets6 ||
    { echo "the package does not depend on Qt's widgets" >&2; exit 1; }

mkdir -m 700 "$root/runtime"
QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$root/runtime" "$root/usr/bin/pradelix" &
program=$!
sleep 2
if ! kill -0 "$program" 2>/dev/null; then
    status=0
    wait "$program" || status=$?
    echo "the packaged program ended by itself within 2 s (status $status)" >&2
    exit 1
fi
kill -TERM "$program"
status=0
wait "$program" || status=$?
if [ "$status" -ne 0 ]; then
    echo "the packaged program ended with status $status" >&2
    exit 1
fi
echo "the packaged program opened and closed with status 0"
