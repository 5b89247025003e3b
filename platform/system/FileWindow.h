// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Part of a file mapped into memory for reading. A file that someone makes
// shorter while it is mapped would end the process with SIGBUS at the first
// read of a page it lost; here such pages read as zeros instead, and Shrunk()
// says so, so that the reader can report the file instead of crashing.
#pragma once

#include <cstddef>
#include <cstdint>

class FileWindow {
 public:
  // Maps bytes offset to offset + size - 1 of the open file. Throws
  // std::system_error when it cannot.
  FileWindow(int fd, std::size_t offset, std::size_t size);
  ~FileWindow();
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;

  // The byte at offset.
  const std::uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }

  // Reads bytes from to from + size - 1 of it into memory at once, rather
  // than a page at each first touch; threads may share a window so, each its
  // own part. Where the system cannot, the pages come as they are touched.
  void Populate(std::size_t from, std::size_t size) const;

  // Whether a page of it was found past the file's end since it was mapped.
  bool Shrunk() const;

 private:
  std::uint8_t* base_;  // the mapping, from a page boundary
  std::size_t mapped_;
  const std::uint8_t* data_;
  std::size_t size_;
  int slot_;  // where the SIGBUS handler finds it
};
