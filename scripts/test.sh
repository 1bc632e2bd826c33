#!/usr/bin/env bash
# Builds the developer configuration (sanitizers on) and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build package test
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --preset dev
