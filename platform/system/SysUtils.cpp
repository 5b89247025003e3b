// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/system/SysUtils.h"

#include <sys/resource.h>

#include <algorithm>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

// Wraps system calls and integer parsing so that callers get a value, an empty optional or an
// exception rather than errno. The functions share no variables, but OpenFileLimit changes the
// limit of the whole process.
std::string GetCurrentDir() {
  std::vector<char> buffer(4096);
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    const int error = errno;  // building the message may change errno
    if (error != ERANGE) throw Exception("Cannot read the current directory: " + SystemErrorText(error));
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

bool FileExists(const std::string& path) {
  struct stat info {};
  // stat follows links, so a link whose target is missing counts as no file.
  return !path.empty() && stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

namespace {

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Above either base, so the caller's one digit >= base test refuses it.
  return 99;
}

}  // namespace

std::optional<std::int32_t> TryStrToInt(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  // Nothing is left to parse: the text was empty, or only spaces, a sign or "$".
  if (i == text.size()) return std::nullopt;
  // Decimal values must fit the signed range; hexadecimal ones the unsigned
  // 32 bits, read as their two's-complement value ("$FFFFFFFF" is -1).
  const std::uint64_t limit = base == 16 ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit = DigitValue(text[i]);
    if (digit >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
    // Checked after every digit, so value stays within 32 bits before the next multiplication and
    // cannot overflow 64.
    if (value > limit) return std::nullopt;
  }
  // Negated unsigned, then cut to 32 bits: "-5" becomes 0xFFFFFFFB, which reads as -5, and
  // "-$FFFFFFFF" becomes 1.
  const auto bits = static_cast<std::uint32_t>(negative ? (0 - value) : value);
  return static_cast<std::int32_t>(bits);
}

std::string SystemErrorText(int errorNumber) {
  // Strips are written on worker threads, where strerror may not be used.
  char buffer[256];
  // This is the GNU form, whose result may point to a fixed text instead of buffer, so the
  // returned pointer is used.
  return strerror_r(errorNumber, buffer, sizeof buffer);
}

int OpenFileLimit() {
  static std::once_flag raised;
  std::call_once(raised, [] {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
  });
  struct rlimit limit {};
  // Read afresh, so a raise that failed still yields the limit in force.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  constexpr rlim_t kEnough = 1 << 20;
  // The cap keeps an unlimited value within int.
  return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, kEnough));
}
