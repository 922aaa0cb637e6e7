#!/usr/bin/env bash
# Runs the module smoke suite under every CPython from 3.11 on found here (Debian's, pyenv's).
set -uo pipefail
cd "$(dirname "$0")/.."
build="$(realpath "${1:-build}")"
status=0
tried=0
for py in /usr/bin/python3 /usr/bin/python3.1[1-9] "${PYENV_ROOT:-$HOME/.pyenv}"/versions/3.1[1-9]*/bin/python3; do
  [ -x "$py" ] || continue
  version=$("$py" -c 'import sys; print("%d.%d.%d" % sys.version_info[:3])')
  "$py" -c 'import sys; sys.exit(sys.version_info < (3, 11))' || continue
  tried=$((tried + 1))
  if PYTHONPATH="$build/python" PYTHONDONTWRITEBYTECODE=1 "$py" -m unittest -q tests/smoke/test_module.py 2>/tmp/smoke.$$; then
    echo "ok   $version ($py)"
  else
    echo "FAIL $version ($py)"; cat /tmp/smoke.$$; status=1
  fi
done
rm -f /tmp/smoke.$$
[ "$tried" -gt 0 ] || { echo "no CPython 3.11+ found"; exit 1; }
exit $status
