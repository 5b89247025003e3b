# SPDX-FileCopyrightText: 2026-2027 The Velmora developers
# SPDX-License-Identifier: MIT

# Read by cpack before it packs: every date in the package (the files' times,
# those of the archive's members) is SOURCE_DATE_EPOCH when that is set, so
# that two builds of the same commit give the same bytes. Unless the caller
# chose one, it is the time of the last commit, or the date of the newest
# changelog entry outside a git checkout.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND git -C "${CPACK_VELMORA_SOURCE_DIR}" log -1 --format=%ct
                  OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR NOT date MATCHES "^[0-9]+$")
    execute_process(COMMAND dpkg-parsechangelog -l "${CPACK_VELMORA_SOURCE_DIR}/packaging/changelog" -STimestamp
                    OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} "${date}")
endif()
