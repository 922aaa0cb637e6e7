#!/usr/bin/env bash
# Builds cv, starts the service double with sample data on loopback, runs cv against it, and
# stops the double again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
build="$(realpath "${CORV_BUILD_DIR:-build}")"

settings="$(mktemp)"
home="$(mktemp -d)"
/usr/bin/python3 tests/e2e/double.py --sample >"$settings" &
double=$!
trap 'kill $double 2>/dev/null; rm -rf "$settings" "$home"' EXIT
for _ in $(seq 100); do [ "$(wc -l <"$settings")" -ge 3 ] && break; sleep 0.05; done

# A private HOME so that the demo never reads or writes the user's own configuration.
while IFS= read -r line; do export "${line?}"; done <"$settings"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" no_proxy="127.0.0.1,localhost"
export PYTHONPATH="$build/python"
cv() { /usr/bin/python3 -m corvane "$@"; }

# The bids of the sample account, then one of them in detail.
for words in "instance list" "instance info train-llm"; do
  echo "\$ cv $words"
  # shellcheck disable=SC2086
  cv $words
  echo
done
