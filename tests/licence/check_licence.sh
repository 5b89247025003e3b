#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026-2027 The Velmora developers
# SPDX-License-Identifier: MIT

# The source tree's licensing as REUSE reads it: every file names its
# copyright and licence, in a header or in .reuse/dep5, and every licence
# named has its text in LICENSES/. LICENSE is the text of LICENSES/MIT.txt.
#
# Usage: check_licence.sh SOURCE-DIR
# Exits 77 (skipped) without reuse, or outside a git checkout, where reuse
# would take the build folders for sources.
set -euo pipefail

source_dir="$(realpath "${1:?usage: check_licence.sh SOURCE-DIR}")"
if ! command -v reuse >/dev/null; then
  echo "skipped: reuse is not installed"
  exit 77
fi
if ! git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "skipped: $source_dir is not a git checkout"
  exit 77
fi

failures=0
if ! said="$(reuse --root "$source_dir" lint 2>&1)"; then
  echo "$said" >&2
  echo "FAILED: reuse lint" >&2
  failures=$((failures + 1))
fi
if ! cmp -s "$source_dir/LICENSE" "$source_dir/LICENSES/MIT.txt"; then
  echo "FAILED: LICENSE and LICENSES/MIT.txt differ" >&2
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ] || exit 1
echo "reuse lint passes; LICENSE is LICENSES/MIT.txt"
