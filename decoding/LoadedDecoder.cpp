// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// velmora-cut's decoder, loaded from velmora-decoding.so in the module
// folder beside the folder of the program's own file: for
// /usr/bin/velmora-cut, /usr/lib/x86_64-linux-gnu/velmora on a 64-bit PC,
// and the same below a build. The place comes from the kernel's record of the
// program, never from the environment.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>

#include "decoding/Decoder.h"

namespace decoding {

namespace {

constexpr const char* kCannotLoad =
    "pictures other than BMP files, icons and metafiles need velmora-cut's decoding module, which cannot be loaded: ";

std::string ModulePath() {
  std::string program(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", program.data(), program.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= program.size()) {
    throw std::runtime_error(kCannotLoad + std::string("the program's own file is not known: ") +
                             std::error_code(length < 0 ? errno : ENAMETOOLONG, std::generic_category()).message());
  }
  program.resize(static_cast<std::size_t>(length));
  const std::string folder = program.substr(0, program.rfind('/') + 1);
  return folder + "../" VELMORA_MODULE_DIR "/velmora-decoding.so";
}

const Decoder* Load() {
  const std::string path = ModulePath();
  // Never closed: the decoder serves the whole run.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) throw std::runtime_error(kCannotLoad + std::string(::dlerror()));
  const auto entry = reinterpret_cast<ModuleEntry>(::dlsym(module, kModuleEntry));
  if (!entry) throw std::runtime_error(kCannotLoad + path + " has no " + kModuleEntry);
  const Decoder* decoder = entry(kInterface, VELMORA_VERSION);
  if (!decoder) {
    throw std::runtime_error(kCannotLoad + path + " is not of velmora-cut " VELMORA_VERSION);
  }
  return decoder;
}

}  // namespace

const Decoder& TheDecoder() {
  static std::mutex loading;
  static const Decoder* decoder = nullptr;
  const std::lock_guard<std::mutex> lock(loading);
  // A failure is not kept: it is said again for each picture that needs the module.
  if (!decoder) decoder = Load();
  return *decoder;
}

}  // namespace decoding
