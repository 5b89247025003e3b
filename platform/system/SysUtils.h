// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Run-time services the program is written against: its error classes, the
// current directory, file existence and integer parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

// Base of every error the program raises; its message is what the user sees.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  std::string Message() const { return what(); }
};

// A picture file that is not a valid picture of its kind, or of no known kind.
class EInvalidGraphic : public Exception { using Exception::Exception; };
// An operation the picture does not allow in its present state.
class EInvalidOperation : public Exception { using Exception::Exception; };
// A bitmap size that cannot be made.
class EOutOfResources : public Exception { using Exception::Exception; };
// A file that cannot be opened for reading.
class EFOpenError : public Exception { using Exception::Exception; };
// A file that cannot be created or written to the end.
class EFCreateError : public Exception { using Exception::Exception; };
// The settings file could not be written.
class EIniFileException : public Exception { using Exception::Exception; };

// The process's current directory, without a trailing "/" except for the root.
std::string GetCurrentDir();

// True when something other than a folder exists at the path: a FIFO or a
// device too, so that opening it can say why it is refused.
bool FileExists(const std::string& path);

// Reads a signed 32-bit integer: leading spaces, an optional sign, then decimal
// digits or "$" and hexadecimal digits, and nothing after them. Nothing when the
// whole text is not such an integer or does not fit.
std::optional<std::int32_t> TryStrToInt(const std::string& text);

inline std::int32_t StrToIntDef(const std::string& text, std::int32_t fallback) {
  return TryStrToInt(text).value_or(fallback);
}

// The files this process may have open at once, its soft limit first raised
// to the most it is allowed.
int OpenFileLimit();

// The text of the last system error, as strerror gives it.
std::string SystemErrorText(int errorNumber);
