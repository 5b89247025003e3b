// Whole-file reads and writes with errors that name the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Leaves new elements uninitialised, so that a buffer about to be filled by
// read() is not first cleared: for a large picture that is a whole extra pass.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

using FileBytes = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

// Throws EFOpenError naming the file and the reason.
FileBytes ReadWholeFile(const std::string& fileName, std::size_t maxSize);

// Replaces the file's content with the bytes. The bytes go to a new file in
// the same folder that then takes the name, so a failed write (a full disk)
// leaves any earlier file as it was and never a truncated one. Throws
// EFCreateError naming the file and the reason.
void WriteWholeFile(const std::string& fileName, const std::uint8_t* data, std::size_t size);
