#!/usr/bin/env bash
# Installs the system packages the build needs (only those missing) and builds into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ cmake ninja-build ccache pkg-config libasio-dev libcurl4-openssl-dev libyaml-dev
  libfmt-dev nlohmann-json3-dev libutf8proc-dev googletest libgtest-dev libgmock-dev python3
  python3-dev python3-pytest ca-certificates)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y -q "${missing[@]}" >/dev/null ||
    { $sudo apt-get update -q >/dev/null && $sudo apt-get install -y -q "${missing[@]}" >/dev/null; }
fi

# Quiet unless it fails: the full log is kept, and shown when the build breaks.
build="${CORV_BUILD_DIR:-build}"
mkdir -p "$build"
log="$build/build.log"
echo "Building into $build/ (full log: $log)"
if ! { cmake -S . -B "$build" -G Ninja -DPython_EXECUTABLE=/usr/bin/python3 "$@" &&
  cmake --build "$build"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "The build failed; its log is $log" >&2
  exit 1
fi
