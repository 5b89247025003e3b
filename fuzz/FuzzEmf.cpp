// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Enhanced metafiles, read and played.
#include "fuzz/FuzzMetafile.h"

// Passes each input to the shared metafile runner as enhanced, after one set-up call.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_metafile::Initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_metafile::Run(data, size, true);
  return 0;
}
