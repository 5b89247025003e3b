# SPDX-FileCopyrightText: 2026-2027 The Velmora developers
# SPDX-License-Identifier: MIT

# Shared by the scripts: where things are, and installing missing packages.

VELMORA_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"

# Debian packages for building and running Velmora.
VELMORA_BUILD_PACKAGES=(cmake ninja-build g++ qt6-base-dev libvips-dev libjpeg-dev qt6-qpa-plugins fonts-dejavu-core fonts-liberation2 fonts-crosextra-carlito fonts-crosextra-caladea)
# What the tests, benchmarks and fuzzing add.
VELMORA_TEST_PACKAGES=(libgtest-dev libbenchmark-dev clang libclang-rt-14-dev xvfb xdotool x11-utils
                       imagemagick python3 perl parallel groff-base util-linux reuse
                       openssh-server openssh-client iproute2 netcat-openbsd rsync strace)
# What making and checking the Debian package adds: dpkg-buildpackage and
# debhelper, the rest of debian/control's Build-Depends, the desktop entry
# and metainfo validators, lintian, and what debian/tests/smoke needs.
VELMORA_PACKAGE_PACKAGES=(dpkg-dev debhelper pkgconf desktop-file-utils appstream python3 lintian
                          xvfb xauth x11-utils)
# What scripts/bench adds: GraphicsMagick to compare with, gnuplot for --scaling,
# strace to count velmora-cut's system calls and threads, the vips command to
# make CMYK JPEGs.
VELMORA_BENCH_PACKAGES=(libbenchmark-dev python3 graphicsmagick gnuplot-nox strace libvips-tools)

# The test that spreads a batch over machines starts its own sshd inside
# network namespaces; no other sshd may start. Debian's ssh service and init
# script do not run while this file exists, now and at boot.
VELMORA_SSHD_OFF=/etc/ssh/sshd_not_to_be_run
# A policy that lets no service start while packages are installed; ours is
# marked so that one left by an interrupted install is taken away next time.
VELMORA_POLICY=/usr/sbin/policy-rc.d
VELMORA_POLICY_MARK='# velmora: no service starts during the install'

# Installs the packages that are not installed yet; quick when all are there.
install_packages() {
  local missing=()
  local package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  if printf '%s\n' "${missing[@]}" | grep -qx openssh-server; then
    "${sudo[@]}" mkdir -p "$(dirname "$VELMORA_SSHD_OFF")"
    "${sudo[@]}" touch "$VELMORA_SSHD_OFF"
  fi
  # A policy already there (a container's) is kept as it is.
  local own_policy=
  if [ ! -e "$VELMORA_POLICY" ] || grep -qxF "$VELMORA_POLICY_MARK" "$VELMORA_POLICY"; then
    printf '#!/bin/sh\n%s\nexit 101\n' "$VELMORA_POLICY_MARK" | "${sudo[@]}" tee "$VELMORA_POLICY" >/dev/null
    "${sudo[@]}" chmod 755 "$VELMORA_POLICY"
    own_policy=1
  fi
  local status=0
  { "${sudo[@]}" apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null; } || status=$?
  [ -z "$own_policy" ] || "${sudo[@]}" rm -f "$VELMORA_POLICY"
  return "$status"
}

# configure_build DIR [cmake options...]: configures once, then only builds.
configure_build() {
  local dir="$1"
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$VELMORA_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  fi
}

# check_source_date_epoch: SOURCE_DATE_EPOCH, the date of every file in the
# package, as dpkg-buildpackage takes it: set but empty is the same as unset
# (the date of the last entry in debian/changelog); anything other than a
# whole number is refused before anything is built.
check_source_date_epoch() {
  if [ -n "${SOURCE_DATE_EPOCH+set}" ] && [ -z "$SOURCE_DATE_EPOCH" ]; then
    unset SOURCE_DATE_EPOCH
  fi
  if [ -n "${SOURCE_DATE_EPOCH+set}" ] && [[ ! "$SOURCE_DATE_EPOCH" =~ ^[0-9]+$ ]]; then
    echo "SOURCE_DATE_EPOCH is \"$SOURCE_DATE_EPOCH\": it must be a whole number of seconds since 1970" >&2
    exit 2
  fi
}

# copy_source_tree SOURCE DEST: the files of the source tree, without build
# folders: in a git checkout the files git knows of (untracked ones that it
# does not ignore too), as they are in the working tree.
copy_source_tree() {
  local source="$1" dest="$2"
  if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git -C "$source" ls-files -z --cached --others --exclude-standard |
      while IFS= read -r -d '' file; do
        # Deleted but not yet committed as deleted.
        if [ -e "$source/$file" ] || [ -L "$source/$file" ]; then printf '%s\0' "$file"; fi
      done |
      tar -C "$source" --null -T - -cf - | tar -C "$dest" -xf -
  else
    tar -C "$source" --exclude=./build --exclude='./obj-*' --exclude-vcs -cf - . | tar -C "$dest" -xf -
  fi
}
