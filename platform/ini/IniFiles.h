// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Reading and writing INI files in the Windows private-profile format.
#pragma once

#include <string>

// Bound to one file; holds no copy of its values and no open file: every read
// and write goes to the file at once.
class TIniFile {
 public:
  explicit TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}
  const std::string& FileName() const { return fileName_; }

  // The key's value, or fallback when the file, the section or the key is
  // missing. Section and key names compare without regard to case.
  std::string ReadString(const std::string& section, const std::string& key, const std::string& fallback) const;
  // Writes the key's value, creating the file and the section when missing;
  // every other line stays as it was. Throws EIniFileException naming the file
  // when it cannot be written; the file then keeps its earlier content.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);

 private:
  std::string fileName_;
};
