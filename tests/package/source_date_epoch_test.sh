#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026-2027 The Velmora developers
# SPDX-License-Identifier: MIT

# SOURCE_DATE_EPOCH as scripts/package, the package test and debian/rules
# (under dpkg-buildpackage too) read it: a value that is not a whole number is
# refused with a message that names it, before anything is installed or
# built; set but empty is unset; a whole number is kept. They run in a copy of
# the source tree, so that were they to build, nothing would land in this one.
#
# Usage: source_date_epoch_test.sh SOURCE-DIR
set -euo pipefail

source_dir="$(realpath "${1:?usage: source_date_epoch_test.sh SOURCE-DIR}")"
source "$source_dir/scripts/lib/common.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# dpkg-buildpackage writes beside the tree it builds.
tree="$work/velmora-0.1"
mkdir "$tree"
copy_source_tree "$source_dir" "$tree"

passed=0
failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=$((failed + 1))
}

commands=("bash scripts/package" "bash tests/package/check_package.sh 0.1 ." "make -s -n -f debian/rules clean")
command -v dpkg-buildpackage >/dev/null && commands+=("dpkg-buildpackage -us -uc")
for value in abc 12.5 -1 " 7" "1e9" "7 " "0x10"; do
  for command in "${commands[@]}"; do
    status=0
    # shellcheck disable=SC2086 # the command's words
    (cd "$tree" && SOURCE_DATE_EPOCH="$value" exec timeout 20 $command) >"$work/out" 2>"$work/err" </dev/null || status=$?
    expected="SOURCE_DATE_EPOCH is \"$value\": it must be a whole number of seconds since 1970"
    # The scripts say it alone and end with status 2; make adds its place.
    if [ "$status" -ne 0 ] && [ "$status" -ne 124 ] && grep -qF "$expected" "$work/err" &&
       { [ "${command%% *}" != bash ] || { [ "$status" -eq 2 ] && [ "$(cat "$work/err")" = "$expected" ]; }; }; then
      passed=$((passed + 1))
    else
      fail "$command with SOURCE_DATE_EPOCH=\"$value\" ended with status $status, saying:"
      cat "$work/out" "$work/err" >&2
    fi
  done
done
[ -z "$(find "$work" -name '*.deb')" ] || fail "a package was built all the same"

# What the build is then given: unset for an empty value, the number itself.
for case in "unset:unset" ":unset" "0:0" "1765756800:1765756800"; do
  value="${case%%:*}" expected="${case#*:}"
  if [ "$value" = unset ]; then
    got="$(env -u SOURCE_DATE_EPOCH bash -c 'source "$1"; check_source_date_epoch; echo "${SOURCE_DATE_EPOCH-unset}"' _ "$source_dir/scripts/lib/common.sh")"
  else
    got="$(SOURCE_DATE_EPOCH="$value" bash -c 'source "$1"; check_source_date_epoch; echo "${SOURCE_DATE_EPOCH-unset}"' _ "$source_dir/scripts/lib/common.sh")"
  fi
  if [ "$got" = "$expected" ]; then
    passed=$((passed + 1))
  else
    fail "SOURCE_DATE_EPOCH=\"$value\" became $got, not $expected"
  fi
done

echo "SOURCE_DATE_EPOCH: $passed cases right, $failed wrong"
[ "$failed" -eq 0 ]
