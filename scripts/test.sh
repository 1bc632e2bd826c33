#!/usr/bin/env bash
# Builds the developer configuration (sanitizers on) and runs the whole test suite; at the end,
# names the tests that were skipped and why (a missing kubectl, schema package or lintian).
# Before the tests it says where their kubectl comes from.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build package test
cmake --preset dev >/dev/null
cmake --build --preset dev
junit="$PWD/build/dev/ctest-results.xml"
rm -f "$junit"
status=0
# Which kubectl the tests against the real kubectl run: a dispatcher's or the unpacked clients.
scripts/kubectl-clients.py source build/kubectl
ctest --preset dev --output-junit "$junit" || status=$?
[ ! -e "$junit" ] || scripts/skipped-tests.py "$junit"
exit "$status"
