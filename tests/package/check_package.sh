#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026-2027 The Velmora developers
# SPDX-License-Identifier: MIT

# Unpacks Velmora's Debian package into a throwaway folder and tries it: its
# name and control fields, its exact file list and their one date, its PNG
# icons, the hardening of both programs and of velmora-cut's decoding
# module, both programs started from it (velmora-cut on a BMP and a PNG),
# desktop-file-validate and appstreamcli on what it installs, and lintian's
# verdict where lintian is installed. A package packed here is packed twice,
# and both must be the same bytes.
#
# Usage: check_package.sh VERSION SOURCE-DIR BUILD-DIR
#            packs BUILD-DIR with cpack first;
#        check_package.sh VERSION SOURCE-DIR PACKAGE.deb
#            checks a package made already (scripts/package does).
# Exits 77 (skipped) when a tool it needs is missing.
set -euo pipefail

version="${1:?usage: check_package.sh VERSION SOURCE-DIR (BUILD-DIR | PACKAGE.deb)}"
source_dir="$(realpath "${2:?source folder missing}")"
given="$(realpath "${3:?build folder or package missing}")"

needed=(dpkg-deb desktop-file-validate appstreamcli)
[ -d "$given" ] && needed+=(cpack dpkg-shlibdeps)
for tool in "${needed[@]}"; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

work="$(mktemp -d)"
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

arch="$(dpkg --print-architecture)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"
if [ -d "$given" ]; then
  if ! cpack --config "$given/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "FAILED: cpack could not make the package" >&2
    exit 1
  fi
  package="$work/out/velmora_${version}_${arch}.deb"
  made=("$work/out"/*.deb)
  [ "${made[*]}" = "$package" ] || fail "cpack made ${made[*]##*/}, not velmora_${version}_${arch}.deb"
  # Packed again a little later, from a fresh install of the same build.
  sleep 1.1
  if cpack --config "$given/CPackConfig.cmake" -B "$work/again" >"$work/cpack.log" 2>&1; then
    cmp -s "$package" "$work/again/$(basename "$package")" || fail "packing the same build twice gave different bytes"
  else
    cat "$work/cpack.log" >&2
    fail "cpack could not make the package a second time"
  fi
else
  package="$given"
  [ "$(basename "$package")" = "velmora_${version}_${arch}.deb" ] || fail "the package is named $(basename "$package")"
fi
[ -f "$package" ] || { echo "FAILED: no package at $package" >&2; exit 1; }

# ---- control fields ----
field() { dpkg-deb -f "$package" "$1"; }
# One entry of a comma-separated relation field, by package name.
has_relation() {
  local list="$1" name="$2"
  tr ',' '\n' <<<"$list" | sed 's/^ *//; s/ .*//' | grep -qx "$name"
}
[ "$(field Package)" = velmora ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
depends="$(field Depends)"
# The Qt libraries come from dpkg-shlibdeps; the rest are loaded at run time.
for name in libqt6core6 libqt6gui6 libqt6widgets6 libvips42 libc6 libstdc++6 qt6-qpa-plugins fonts-dejavu-core; do
  has_relation "$depends" "$name" || fail "Depends lacks $name: $depends"
done
recommends="$(field Recommends)"
for name in fonts-liberation2 fonts-crosextra-carlito fonts-crosextra-caladea; do
  has_relation "$recommends" "$name" || fail "Recommends lacks $name: $recommends"
done

root="$work/root"
dpkg-deb -x "$package" "$root"

# ---- the files, exactly ----
# The metainfo file is named after the id inside it.
metainfo_id="$(cat "$root"/usr/share/metainfo/*.metainfo.xml 2>/dev/null | sed -n 's:.*<id>\(.*\)</id>.*:\1:p' | head -n 1)"
[ -n "$metainfo_id" ] || fail "no metainfo with an id in usr/share/metainfo"
icon_sizes=(16 22 24 32 48 64 128 256)
expected=(
  ./usr/bin/velmora
  ./usr/bin/velmora-cut
  "./usr/lib/$multiarch/velmora/velmora-decoding.so"
  ./usr/share/applications/velmora.desktop
  ./usr/share/doc/velmora/changelog.gz
  ./usr/share/doc/velmora/copyright
  ./usr/share/icons/hicolor/scalable/apps/velmora.svg
  ./usr/share/man/man1/velmora.1.gz
  ./usr/share/man/man1/velmora-cut.1.gz
  "./usr/share/metainfo/$metainfo_id.metainfo.xml"
)
for size in "${icon_sizes[@]}"; do
  expected+=("./usr/share/icons/hicolor/${size}x$size/apps/velmora.png")
done
for completion in velmora-cut.bash-completion velmora-cut.bash; do
  if [ -f "$source_dir/cli/$completion" ]; then
    expected+=(./usr/share/bash-completion/completions/velmora-cut)
    break
  fi
done
dpkg-deb -c "$package" | awk '$1 !~ /^d/ { print $NF }' | sort >"$work/files"
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
if ! diff -u "$work/expected" "$work/files" >"$work/files.diff"; then
  fail "the file list differs (- expected, + in the package):"
  sed 's/^/  /' "$work/files.diff" >&2
fi

# Every file carries one time, the source's date, whenever it was built.
times="$(dpkg-deb --fsys-tarfile "$package" | tar -tv --full-time | awk '{ print $4, $5 }' | sort -u)"
[ "$(wc -l <<<"$times")" = 1 ] || fail "the package's files carry different times: $(tr '\n' ' ' <<<"$times")"

# ---- the icons, readable with no image plugin: PNG decoded here ----
for size in "${icon_sizes[@]}"; do
  icon="$root/usr/share/icons/hicolor/${size}x$size/apps/velmora.png"
  [ -f "$icon" ] || continue
  python3 - "$icon" "$size" <<'PY' || fail "the ${size}x$size icon is no good PNG of that size"
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
size = int(sys.argv[2])
if data[:8] != b"\x89PNG\r\n\x1a\n":
    sys.exit("not a PNG")
at, chunks, pixels = 8, [], b""
while at < len(data):
    length, kind = struct.unpack(">I4s", data[at:at + 8])
    body = data[at + 8:at + 8 + length]
    if struct.unpack(">I", data[at + 8 + length:at + 12 + length])[0] != zlib.crc32(kind + body):
        sys.exit(f"bad CRC in {kind}")
    chunks.append(kind)
    if kind == b"IHDR":
        width, height, depth, colour = struct.unpack(">IIBB", body[:10])
    if kind == b"IDAT":
        pixels += body
    at += 12 + length
if chunks[0] != b"IHDR" or chunks[-1] != b"IEND" or (width, height) != (size, size):
    sys.exit(f"{width} x {height}, chunks {chunks}")
samples = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
if len(zlib.decompress(pixels)) != height * (1 + (width * samples * depth + 7) // 8):
    sys.exit("the pixels do not fill the picture")
PY
done

# ---- both programs and velmora-cut's decoders hardened: they read files from anywhere ----
if command -v readelf >/dev/null; then
  for program in bin/velmora bin/velmora-cut "lib/$multiarch/velmora/velmora-decoding.so"; do
    file="$root/usr/$program"
    [ -f "$file" ] || continue
    elf="$(readelf -lW -dW --dyn-syms "$file")"
    grep -q 'Elf file type is DYN' <<<"$elf" || fail "$program is not position-independent"
    grep -q GNU_RELRO <<<"$elf" || fail "$program has no read-only relocations"
    grep -q 'FLAGS.*BIND_NOW' <<<"$elf" || fail "$program does not bind its symbols at start-up"
    grep -q __stack_chk_fail <<<"$elf" || fail "$program has no stack protector"
  done
fi

# ---- the programs run from where the package put them ----
if out="$("$root/usr/bin/velmora-cut" --version 2>&1)"; then
  grep -q -- "$version" <<<"$out" || fail "velmora-cut --version says '$out'"
else
  fail "velmora-cut --version failed: $out"
fi

# A 45 x 2 picture, 24 bits per pixel, cut into two strips.
mkdir "$work/cut"
python3 - "$work/cut/p.bmp" <<'PY'
import struct, sys
w, h = 45, 2
row = (w * 3 + 3) // 4 * 4
pixels = (bytes([10, 20, 30]) * w + bytes(row - 3 * w)) * h
header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
open(sys.argv[1], "wb").write(header + info + pixels)
PY
if out="$("$root/usr/bin/velmora-cut" -q "$work/cut/p.bmp" 2>&1)"; then
  for strip in 1 2; do
    [ -s "$work/cut/p.bmp.part$strip.bmp" ] || fail "velmora-cut wrote no strip $strip"
  done
else
  fail "velmora-cut on a small picture failed: $out"
fi

# A 45 x 2 PNG, which velmora-cut decodes with the module the package put in
# /usr/lib/<multiarch>/velmora.
python3 - "$work/cut/p.png" <<'PY'
import struct, sys, zlib
w, h = 45, 2
def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
rows = b"".join(b"\0" + bytes([30, 20, 10]) * w for _ in range(h))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                              chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY
if out="$("$root/usr/bin/velmora-cut" -q "$work/cut/p.png" 2>&1)"; then
  cmp -s "$work/cut/p.png.part1.bmp" "$work/cut/p.bmp.part1.bmp" ||
    fail "velmora-cut's first strip of the PNG differs from that of the same BMP"
else
  fail "velmora-cut on a small PNG failed: $out"
fi

# The window on Qt's offscreen platform: it must still be running after a
# moment, then it is ended.
mkdir "$work/run"
(cd "$work/run" && exec env QT_QPA_PLATFORM=offscreen "$root/usr/bin/velmora" >"$work/velmora.log" 2>&1) &
app_pid=$!
sleep 2
if kill -0 "$app_pid" 2>/dev/null; then
  kill "$app_pid"
  wait "$app_pid" 2>/dev/null || true
else
  status=0
  wait "$app_pid" || status=$?
  fail "velmora ended by itself within 2 seconds (exit status $status):"
  sed 's/^/  velmora: /' "$work/velmora.log" >&2
fi
app_pid=""

# ---- desktop entry and metainfo ----
desktop="$root/usr/share/applications/velmora.desktop"
if [ -f "$desktop" ]; then
  desktop-file-validate "$desktop" >"$work/desktop.log" 2>&1 || { fail "desktop-file-validate:"; cat "$work/desktop.log" >&2; }
  exec_name="$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")"
  [ -x "$root/usr/bin/$exec_name" ] || fail "the desktop entry starts '$exec_name', which the package lacks"
  icon="$(sed -n 's/^Icon=//p' "$desktop")"
  [ -f "$root/usr/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the desktop entry's icon '$icon' is not in the package"
  [ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "the desktop entry's icon '$icon' has no PNG"
fi
for file in "$root"/usr/share/metainfo/*.metainfo.xml; do
  [ -f "$file" ] || continue
  appstreamcli validate --no-net "$file" >"$work/metainfo.log" 2>&1 || { fail "appstreamcli validate:"; cat "$work/metainfo.log" >&2; }
  grep -q "<release version=\"$version\" date=\"[0-9]\{4\}-[0-9][0-9]-[0-9][0-9]\"" "$file" ||
    fail "the metainfo has no release $version with a date"
done
# The metainfo and the desktop entry it launches, checked together.
appstreamcli validate-tree --no-net "$root" >"$work/tree.log" 2>&1 || { fail "appstreamcli validate-tree:"; cat "$work/tree.log" >&2; }

# ---- lintian, as a Debian maintainer would run it ----
lintian_said="lintian is not installed"
if command -v lintian >/dev/null; then
  lintian --pedantic --display-info "$package" >"$work/lintian.log" 2>&1 || true
  if grep -q '^[EW]: ' "$work/lintian.log"; then
    fail "lintian has errors or warnings:"
    grep '^[EW]: ' "$work/lintian.log" | sed 's/^/  /' >&2
  fi
  lintian_said="lintian has no error or warning"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) of $(basename "$package") failed" >&2
  exit 1
fi
echo "$(basename "$package"): $(wc -l <"$work/files") files, both programs run, desktop entry and metainfo valid, $lintian_said"
