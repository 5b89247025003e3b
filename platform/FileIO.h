// Whole-file reads and writes with errors that name the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Throws EFOpenError naming the file and the reason.
std::vector<std::uint8_t> ReadWholeFile(const std::string& fileName, std::size_t maxSize);

// Replaces the file's content with the bytes. The bytes go to a new file in
// the same folder that then takes the name, so a failed write (a full disk)
// leaves any earlier file as it was and never a truncated one. Throws
// EFCreateError naming the file and the reason.
void WriteWholeFile(const std::string& fileName, const std::uint8_t* data, std::size_t size);
