#!/usr/bin/env bash
# Builds everything and runs every suite: the C++ units, the same units under ASan and UBSan,
# the module smoke suite under each CPython 3.11+ here, and the end-to-end suite. Ends with
# ctest's summary line.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh -DCORV_TEST_SANITIZED=ON
ctest --test-dir "${CORV_BUILD_DIR:-build}" --output-on-failure -j "$(nproc)" "$@"
