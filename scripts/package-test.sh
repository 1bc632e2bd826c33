#!/usr/bin/env bash
# Builds the Debian package from a release build, checks what it holds and declares, lets lintian
# judge it, renders its manual page, and runs the packaged binary from an unpacked copy.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/package-test}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZKA_TESTS=OFF >/dev/null
cmake --build "$build" --target package >/dev/null

fail() { echo "$*" >&2; exit 1; }

deb="$build/package/zandrel-k8s-agent_1.0.0_amd64.deb"
[ -f "$deb" ] || { ls "$build/package" || true; fail "missing $deb"; }

contents=$(dpkg-deb -c "$deb")
for path in usr/bin/zandrel-k8s-agent usr/share/man/man1/zandrel-k8s-agent.1.gz \
  usr/share/doc/zandrel-k8s-agent/copyright usr/share/doc/zandrel-k8s-agent/changelog.gz \
  usr/share/bash-completion/completions/zandrel-k8s-agent \
  usr/share/zsh/vendor-completions/_zandrel-k8s-agent \
  usr/share/fish/vendor_completions.d/zandrel-k8s-agent.fish; do
  grep -q "\./$path\$" <<<"$contents" || fail "$path not in package"$'\n'"$contents"
done
# The kubectl plugin name, the completer kubectl runs for it, and their manual pages, as links.
for link in "usr/bin/kubectl-zandrel_agent -> zandrel-k8s-agent" \
  "usr/share/man/man1/kubectl-zandrel_agent.1.gz -> zandrel-k8s-agent.1.gz" \
  "usr/bin/kubectl_complete-zandrel_agent -> zandrel-k8s-agent" \
  "usr/share/man/man1/kubectl_complete-zandrel_agent.1.gz -> zandrel-k8s-agent.1.gz"; do
  grep -qF "./$link" <<<"$contents" || fail "link $link not in package"$'\n'"$contents"
done

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libcurl4; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
tool="$unpacked/usr/bin/zandrel-k8s-agent"
man="$unpacked/usr/share/man/man1/zandrel-k8s-agent.1.gz"

readelf -S --wide "$tool" | grep -qE '\.symtab|\.debug_' && fail "binary not stripped"

# gzip -9n: no file name, no time stamp (byte 3 flags, bytes 4-7), best compression (byte 8).
header=$(od -An -tx1 -N9 "$man" | tr -d ' \n')
[ "${header:6:12}" = "000000000002" ] || fail "manual page not compressed with gzip -9n: $header"

# The page renders without a warning, and documents every option the binary lists.
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$man" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "manual page warnings:"$'\n'"$warnings"
# The tag lines of the page's option entries, with roff's escaped dashes made plain.
entries=$(gzip -dc "$man" | sed -n '/^\.SH OPTIONS/,/^\.SH /{/^\.TP/{n;s/\\-/-/g;p}}')
# The option names of the help screen ("  --name" or "  -x, --name"), made from the same table as
# the parser's listing.
options=$("$tool" --help | sed -n 's/^  \(-[a-z], \)\{0,1\}--\([a-z-]*\).*/\2/p')
[ -n "$options" ] || fail "no options in the help screen"
for option in $options; do
  grep -qE -- "--$option( |\"|\$)" <<<"$entries" || fail "manual page lacks an entry for --$option"
done

# The completion scripts are the ones the packaged binary writes, and kubectl's completer
# answers in kubectl's form.
for shell_file in bash:bash-completion/completions/zandrel-k8s-agent \
  zsh:zsh/vendor-completions/_zandrel-k8s-agent fish:fish/vendor_completions.d/zandrel-k8s-agent.fish; do
  "$tool" --completion "${shell_file%%:*}" | cmp -s - "$unpacked/usr/share/${shell_file#*:}" ||
    fail "the packaged ${shell_file%%:*} completion is not what the binary writes"
done
answer=$("$unpacked/usr/bin/kubectl_complete-zandrel_agent" --kubelet-address "")
[ "$answer" = $'name\nip\n:4' ] || fail "unexpected answer of the kubectl completer: $answer"

version=$("$tool" --version)
[ "$version" = "Zandrel K8s Agent v1.0.0" ] || fail "unexpected version line: $version"

# Errors fail the test; warnings are shown. lintian exits 1 when it could not do its work.
if command -v lintian >/dev/null; then
  rc=0
  report=$(lintian --fail-on none "$deb" 2>&1) || rc=$?
  [ "$rc" -eq 0 ] || fail "lintian could not run ($rc):"$'\n'"$report"
  grep -v '^running with root privileges' <<<"$report" || true
  grep -q '^E: ' <<<"$report" && fail "lintian reports errors"
else
  echo "lintian not installed (scripts/install-deps.sh test installs it): its check is skipped"
  exit 77
fi
echo "package ok: $(basename "$deb"), Depends: $depends"
