#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026-2027 The Velmora developers
# SPDX-License-Identifier: MIT

# Builds Velmora's source and binary packages with dpkg-buildpackage, twice,
# from copies of the source tree in two different folders, and checks that
# both give the same source package and .deb files; then unpacks it into a throwaway folder and tries
# it: its name and control fields, its exact file list and their one date
# (that of debian/changelog unless SOURCE_DATE_EPOCH says otherwise), its PNG
# icons, the hardening of both programs and of velmora-cut's decoding module,
# both programs run from it (velmora-cut --version, then debian/tests/smoke:
# a BMP and a PNG cut, the window opened on Xvfb), desktop-file-validate and
# appstreamcli on what it installs, and lintian on the .changes (source and
# binaries) where lintian is installed.
#
# Usage: check_package.sh VERSION SOURCE-DIR [--keep FOLDER]
#            builds twice; --keep leaves the first build's source package,
#            .deb files, .buildinfo and .changes in FOLDER (scripts/package);
#        check_package.sh VERSION SOURCE-DIR PACKAGE.deb
#            checks a package made already, and the .changes beside it.
# Exits 77 (skipped) when a tool it needs is missing.
set -euo pipefail
source "$(dirname "$0")/../../scripts/lib/common.sh"

usage="usage: check_package.sh VERSION SOURCE-DIR [--keep FOLDER | PACKAGE.deb]"
version="${1:?$usage}"
source_dir="$(realpath "${2:?$usage}")"
given=""
keep=""
case "${3:-}" in
  "") ;;
  --keep) keep="$(realpath -m "${4:?$usage}")" ;;
  *) given="$(realpath "$3")" ;;
esac
check_source_date_epoch

needed=(dpkg-deb desktop-file-validate appstreamcli python3 Xvfb xwininfo)
[ -z "$given" ] && needed+=(dpkg-buildpackage dh)
for tool in "${needed[@]}"; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

work="$(mktemp -d)"
cleanup() {
  rm -rf "$work"
}
trap cleanup EXIT
# Ended from outside (ctest's timeout): the folder goes all the same.
trap 'exit 143' TERM INT HUP

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

arch="$(dpkg --print-architecture)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)"
name="velmora_${version}_${arch}.deb"

# build_package FOLDER: builds the source and binary packages from a copy of
# the source tree in FOLDER/velmora-VERSION; they land in FOLDER. The copy
# holds the files git knows of, as they are in the working tree.
build_package() {
  local folder="$1"
  mkdir -p "$folder/velmora-$version"
  copy_source_tree "$source_dir" "$folder/velmora-$version"
  local options="${DEB_BUILD_OPTIONS:-}"
  [[ " $options " == *" parallel="* ]] || options="${options:+$options }parallel=$(nproc)"
  if ! (cd "$folder/velmora-$version" &&
        DEB_BUILD_OPTIONS="$options" dpkg-buildpackage -us -uc >"$folder/build.log" 2>&1); then
    tail -n 40 "$folder/build.log" >&2
    echo "FAILED: dpkg-buildpackage in $folder (its log's end above)" >&2
    exit 1
  fi
}

if [ -z "$given" ]; then
  started=$SECONDS
  build_package "$work/one"
  # Again in a folder of another name and depth: nothing of the path may
  # reach the package.
  build_package "$work/two/elsewhere"
  echo "built twice with dpkg-buildpackage in $((SECONDS - started)) s"
  package="$work/one/$name"
  [ -f "$package" ] || { echo "FAILED: dpkg-buildpackage made no $name" >&2; exit 1; }
  for made in "$work/one"/*.deb "$work/one/velmora_$version.dsc" "$work/one/velmora_$version.tar.xz"; do
    twin="$work/two/elsewhere/$(basename "$made")"
    if [ ! -f "$made" ]; then
      fail "dpkg-buildpackage made no $(basename "$made")"
    elif [ -f "$twin" ] && cmp -s "$made" "$twin"; then
      echo "$(basename "$made") built twice: sha256 $(sha256sum <"$made" | cut -d' ' -f1) both times"
    else
      fail "$(basename "$made") differs between two builds of the same source"
    fi
  done
  changes="$work/one/velmora_${version}_${arch}.changes"
else
  package="$given"
  [ "$(basename "$package")" = "$name" ] || fail "the package is named $(basename "$package")"
  changes="$(dirname "$package")/velmora_${version}_${arch}.changes"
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

# Every file carries one time, the source's date, whenever it was built:
# SOURCE_DATE_EPOCH where it is set, else the date of the last changelog entry.
date="${SOURCE_DATE_EPOCH:-$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -STimestamp)}"
date="$(date -u -d "@$date" '+%Y-%m-%d %H:%M:%S')"
times="$(dpkg-deb --fsys-tarfile "$package" | TZ=UTC tar -tv --full-time | awk '{ print $4, $5 }' | sort -u)"
[ "$times" = "$date" ] || fail "the package's files carry the times $(tr '\n' ' ' <<<"$times")rather than $date alone"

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

# The package's own smoke test, on the programs unpacked here: velmora-cut
# finds its decoding module from its own folder, as once installed.
mkdir "$work/smoke"
if ! PATH="$root/usr/bin:$PATH" AUTOPKGTEST_TMP="$work/smoke" sh "$source_dir/debian/tests/smoke" >"$work/smoke.log" 2>&1; then
  fail "debian/tests/smoke on the unpacked programs:"
  sed 's/^/  smoke: /' "$work/smoke.log" >&2
fi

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
# On the .changes: the source package and the binaries.
lintian_said="lintian is not installed"
if command -v lintian >/dev/null; then
  target="$changes"
  [ -f "$target" ] || target="$package"
  status=0
  lintian --pedantic --display-info "$target" >"$work/lintian.log" 2>&1 || status=$?
  # 1 is tags found; more is lintian failing to read the package.
  [ "$status" -le 1 ] || { fail "lintian ended with status $status:"; cat "$work/lintian.log" >&2; }
  if grep -q '^[EW]: ' "$work/lintian.log"; then
    fail "lintian has errors or warnings:"
    grep '^[EW]: ' "$work/lintian.log" | sed 's/^/  /' >&2
  fi
  grep '^[IP]: ' "$work/lintian.log" | sed 's/^/lintian: /' || true
  lintian_said="lintian --pedantic on $(basename "$target") has no error or warning"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) of $(basename "$package") failed" >&2
  exit 1
fi
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  for file in "$work/one"/velmora*_"$version"*; do
    [ -f "$file" ] && cp "$file" "$keep/"
  done
fi
echo "$(basename "$package"): $(wc -l <"$work/files") files, both programs run, desktop entry and metainfo valid, $lintian_said"
