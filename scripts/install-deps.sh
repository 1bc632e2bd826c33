#!/usr/bin/env bash
# Installs the Debian packages of the named lists, only those that are missing, and says nothing
# when all of them are there. Usage: scripts/install-deps.sh LIST...
#   build    compiling the tool and running it
#   package  making the Debian package (cmake --build ... --target package)
#   test     the test suite, the package test included
#   bench    the benchmarks
set -euo pipefail

declare -A lists=(
  # pkgconf provides pkg-config; libcurl4 is opened at run time for the API-key exchange.
  [build]="g++ cmake ninja-build pkgconf libcurl4-openssl-dev nlohmann-json3-dev libcurl4 ca-certificates"
  [package]="dpkg-dev file binutils gzip"
  # The package test renders the manual page and lets lintian judge the package.
  [test]="libgtest-dev libgmock-dev libyaml-cpp-dev libssl-dev zlib1g-dev openssl lintian man-db groff-base"
  [bench]="libbenchmark-dev"
)

[ $# -gt 0 ] || { echo "usage: $0 LIST... (lists: ${!lists[*]})" >&2; exit 2; }
wanted=()
for list in "$@"; do
  [ -n "${lists[$list]+set}" ] || { echo "$0: no package list \"$list\" (lists: ${!lists[*]})" >&2; exit 2; }
  read -r -a names <<<"${lists[$list]}"
  wanted+=("${names[@]}")
done

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    [[ " ${missing[*]} " == *" $p "* ]] || missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Under sudo the environment is reset, so the variable is handed over through env.
apt=(env DEBIAN_FRONTEND=noninteractive apt-get)
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "$0: not root and no sudo; install as root: ${missing[*]}" >&2; exit 1; }
  apt=(sudo "${apt[@]}")
fi
echo "installing: ${missing[*]}"
"${apt[@]}" update -qq
# Only the one harmless notice of a machine without apt-utils is dropped from what apt says.
"${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}" 2> >(grep -v '^debconf: delaying package configuration' >&2) >/dev/null
