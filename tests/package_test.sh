#!/usr/bin/env bash
# Builds the Debian package, unpacks it, and checks what it declares and
# holds; then runs the unpacked program. Arguments: build folder, version.
set -euo pipefail
build=$1
version=$2
arch=$(dpkg --print-architecture)
deb=$build/tarnwell_${version}_${arch}.deb
fail() { echo "package: $*" >&2; exit 1; }

rm -f "$deb"
(cd "$build" && cpack -G DEB >/dev/null) || fail "cpack failed"
[ -f "$deb" ] || fail "no $deb"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6charts6 libvulkan1 libc6 libstdc++6; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = "mesa-vulkan-drivers" ] || fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"
for field in Section Priority Maintainer Description; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field"
done
grep -q "Benchmark compute dispatches" <<<"$(dpkg-deb -f "$deb" Description)" || fail "description is not the summary"

files=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|')
for f in /usr/bin/tarnwell /usr/share/applications/org.tarnwell.tarnwell.desktop \
         /usr/share/metainfo/org.tarnwell.tarnwell.metainfo.xml /usr/share/man/man1/tarnwell.1.gz \
         /usr/share/doc/tarnwell/results.schema.json /usr/share/doc/tarnwell/copyright \
         /usr/share/doc/tarnwell/changelog.gz /usr/share/bash-completion/completions/tarnwell; do
  grep -qx "$f" <<<"$files" || fail "missing $f"
done
for size in 16 32 48 64 128 256; do
  grep -qx "/usr/share/icons/hicolor/${size}x${size}/apps/org.tarnwell.tarnwell.png" <<<"$files" || fail "icon $size"
done

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
zcat "$root/usr/share/man/man1/tarnwell.1.gz" | grep -q "/usr/share/doc/tarnwell/results.schema.json" ||
  fail "the man page does not name the installed schema"
head -1 "$root/usr/share/doc/tarnwell/copyright" | grep -q "copyright-format/1.0" || fail "copyright format"
desktop-file-validate "$root/usr/share/applications/org.tarnwell.tarnwell.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.tarnwell.tarnwell.metainfo.xml" >/dev/null
"$root/usr/bin/tarnwell" --version | grep -qx "tarnwell $version" || fail "--version"
"$root/usr/bin/tarnwell" --list >/dev/null || fail "--list"

if command -v lintian >/dev/null; then
  if lintian --fail-on error "$deb" >"$root/lintian.txt" 2>&1; then :; else
    cat "$root/lintian.txt" >&2
    fail "lintian reports errors"
  fi
fi
echo "package: $deb holds what it should"
