#!/usr/bin/env bash
# Builds the release configuration, installing what building and running need, and runs the tool
# with the given options.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
(
  cd "$root"
  scripts/install-deps.sh build
  cmake --preset release >/dev/null
  cmake --build --preset release >/dev/null
)
exec "$root/build/release/pkg/collector-binary/zandrel-k8s-agent" "$@"
