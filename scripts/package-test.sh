#!/usr/bin/env bash
# Builds the Debian package from a release build, checks what it holds and declares, and runs
# the packaged binary from an unpacked copy of the package.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/package-test}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZKA_TESTS=OFF >/dev/null
cmake --build "$build" --target package >/dev/null

deb="$build/package/zandrel-k8s-agent_1.0.0_amd64.deb"
[ -f "$deb" ] || { echo "missing $deb"; ls "$build/package" || true; exit 1; }

contents=$(dpkg-deb -c "$deb")
grep -q '\./usr/bin/zandrel-k8s-agent$' <<<"$contents" || { echo "binary not in package"; echo "$contents"; exit 1; }

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libcurl4; do
  grep -q "$lib" <<<"$depends" || { echo "Depends lacks $lib: $depends"; exit 1; }
done

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
version=$("$unpacked/usr/bin/zandrel-k8s-agent" --version)
[ "$version" = "Zandrel K8s Agent v1.0.0" ] || { echo "unexpected version line: $version"; exit 1; }
echo "package ok: $(basename "$deb"), Depends: $depends"
