// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The reason a decoder gives for refusing a file. The picture layer turns it
// into the error the user sees, with the file's name in it.
#pragma once

#include <stdexcept>
#include <string>

class FormatError : public std::runtime_error {
 public:
  explicit FormatError(const std::string& reason) : std::runtime_error(reason) {}
};
