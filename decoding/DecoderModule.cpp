// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// velmora-decoding.so's entry point: the only name the module shows.
#include <cstring>

#include "decoding/Decoder.h"
#include "decoding/VipsDecoder.h"

// Hands out the one shared decoder when both the interface number and the version text match this
// build's; otherwise, a null version included, returns null.
extern "C" __attribute__((visibility("default"))) const decoding::Decoder* velmora_decoder(int interface,
                                                                                           const char* version) {
  if (interface != decoding::kInterface || !version || std::strcmp(version, VELMORA_VERSION) != 0) return nullptr;
  return &decoding::LibvipsDecoder();
}
