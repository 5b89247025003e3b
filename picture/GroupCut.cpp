// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "picture/GroupCut.h"

#include <sys/mman.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "picture/StripWorkers.h"
#include "platform/image/BmpFormat.h"
#include "platform/system/FileIO.h"

namespace picture {

namespace {

// Anonymous memory in huge pages where the system offers them: the first
// touch of every small page of fresh memory costs more than filling it.
class GroupBuffer {
 public:
  explicit GroupBuffer(std::size_t size) : size_(std::max<std::size_t>(size, 1)) {
    data_ = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data_ == MAP_FAILED) throw std::bad_alloc();
    ::madvise(data_, size_, MADV_HUGEPAGE);  // a hint: without it, small pages
  }
  ~GroupBuffer() { ::munmap(data_, size_); }
  GroupBuffer(const GroupBuffer&) = delete;
  GroupBuffer& operator=(const GroupBuffer&) = delete;

  std::uint8_t* Data() const { return static_cast<std::uint8_t*>(data_); }
  std::size_t Size() const { return size_; }

 private:
  std::size_t size_;
  void* data_;
};

// Buffers outlive the cut that filled them, so that the pictures of a batch
// reuse the memory the first one touched instead of paying for fresh pages
// each time. What it keeps idle is bounded.
class GroupBufferPool {
 public:
  std::unique_ptr<GroupBuffer> Take(std::size_t size) {
    {
      const std::lock_guard lock(mutex_);
      auto best = idle_.end();
      for (auto it = idle_.begin(); it != idle_.end(); ++it) {
        if ((*it)->Size() >= size && (best == idle_.end() || (*it)->Size() < (*best)->Size())) best = it;
      }
      if (best != idle_.end()) {
        std::unique_ptr<GroupBuffer> buffer = std::move(*best);
        idle_.erase(best);
        idleBytes_ -= buffer->Size();
        return buffer;
      }
      // None fits: those kept are smaller than the pictures now being cut.
      idle_.clear();
      idleBytes_ = 0;
    }
    return std::make_unique<GroupBuffer>(size);
  }

  void Give(std::unique_ptr<GroupBuffer> buffer) {
    const std::lock_guard lock(mutex_);
    if (idleBytes_ + buffer->Size() > kMaxIdleBytes) return;
    idleBytes_ += buffer->Size();
    idle_.push_back(std::move(buffer));
  }

 private:
  static constexpr std::size_t kMaxIdleBytes = std::size_t{16} << 20;
  std::mutex mutex_;
  std::vector<std::unique_ptr<GroupBuffer>> idle_;
  std::size_t idleBytes_ = 0;
};

GroupBufferPool groupBuffers;

// A worker's buffer, given back to the pool when the worker ends.
struct WorkerBuffer {
  ~WorkerBuffer() {
    if (buffer) groupBuffers.Give(std::move(buffer));
  }
  std::uint8_t* Get(std::size_t size) {
    if (!buffer) buffer = groupBuffers.Take(size);
    return buffer->Data();
  }
  std::unique_ptr<GroupBuffer> buffer;
};

// Fills rows from..to-1 of strips first to first + count - 1, each strip's
// rows at stride bytes after the previous strip's, row i at rowAt(i).
template <typename RowAt>
void FillRows(const StripLayout& layout, const SpanReader& read, int first, int count, int from, int to,
              std::uint8_t* out, std::size_t stride, RowAt&& rowAt) {
  const int stripWidth = layout.StripWidth();
  const int x0 = first * stripWidth;
  // The picture's columns this group takes; the rest of its strips is white padding.
  const int columns = std::max(0, std::min(layout.Width(), x0 + count * stripWidth) - x0);
  // Strips the picture's columns fill whole; the last may be cut short.
  const int whole = std::min(count, columns / stripWidth);
  const auto put = [&](int i, const std::uint8_t* bgr) {
    std::uint8_t* row = out + rowAt(i);
    int j = 0;
    if (bgr) {
      layout.FillWholeRows(row, stride, bgr, whole);
      j = whole;
    }
    for (row += static_cast<std::size_t>(j) * stride; j < count; ++j, row += stride) {
      layout.FillRow(row, bgr ? bgr + 3 * static_cast<std::size_t>(j) * stripWidth : nullptr, columns - j * stripWidth);
    }
  };
  if (columns > 0) {
    read(x0, columns, from, to, put);
  } else {
    for (int i = from; i < to; ++i) put(i, nullptr);
  }
}

}  // namespace

int CutGroups(const StripLayout& layout, const std::string& pathText, std::size_t groupBytes,
              const CutSettings& settings, const std::function<SpanReader()>& makeReader, std::exception_ptr& error) {
  const int strips = layout.Strips();
  const int height = layout.Height();
  const std::size_t stripBytes = layout.FileBytes();
  const std::size_t rowBytes = layout.RowBytes();
  const auto cores = settings.threads > 0 ? static_cast<std::size_t>(settings.threads)
                                          : static_cast<std::size_t>(std::max(1u, std::thread::hardware_concurrency()));
  // A strip larger than the budget is filled a band of rows at a time, one
  // strip a group, on every core.
  const bool banded = stripBytes > groupBytes;
  const std::size_t threadsInBudget = banded ? cores : std::clamp<std::size_t>(groupBytes / stripBytes, 1, cores);
  // At least two groups a thread where the picture has the strips, so that
  // every thread has work while another writes its files; a thread alone
  // takes as many as the budget holds, so that the rows are read once.
  const std::size_t spread = threadsInBudget == 1 ? static_cast<std::size_t>(strips)
                                                  : (static_cast<std::size_t>(strips) + 2 * threadsInBudget - 1) / (2 * threadsInBudget);
  const int wanted =
      banded ? 1 : static_cast<int>(std::clamp<std::size_t>(groupBytes / threadsInBudget / stripBytes, 1, spread));
  const int threads = std::min(static_cast<int>(threadsInBudget), (strips + wanted - 1) / wanted);
  const int bandRows = static_cast<int>(
      std::clamp<std::size_t>(groupBytes / static_cast<std::size_t>(std::max(threads, 1)) / rowBytes, 1, height));
  // Each strip written and not yet named holds an open file.
  const WorkerSpan span = SpanWithinFiles(wanted, threads, settings);
  const int group = span.group;

  const auto makeWriter = [&]() -> GroupWriter {
    auto buffer = std::make_shared<WorkerBuffer>();
    auto read = std::make_shared<SpanReader>(makeReader());
    return [&, buffer, read](int first, int count, const StripDone& done) {
      int handed = 0;
      try {
        if (banded) {
          // One strip, written a band at a time in the file's order, bottom row first.
          WrittenStrip strip;
          strip.file = std::make_unique<PendingFile>(StripFileName(pathText, first + 1));
          std::uint8_t* band = buffer->Get(std::max<std::size_t>(kBmp24HeaderSize, rowBytes * static_cast<std::size_t>(bandRows)));
          layout.WriteHeader(band);
          strip.file->WriteAt(0, band, kBmp24HeaderSize);
          for (int to = height; to > 0; to -= bandRows) {
            const int from = std::max(0, to - bandRows);
            FillRows(layout, *read, first, 1, from, to, band, 0,
                     [&](int i) { return rowBytes * static_cast<std::size_t>(to - 1 - i); });
            strip.file->WriteAt(layout.RowOffset(to - 1), band, rowBytes * static_cast<std::size_t>(to - from));
          }
          strip.bytes = stripBytes;
          handed = 1;
          done(first, std::move(strip));
          return;
        }
        std::uint8_t* files = buffer->Get(stripBytes * static_cast<std::size_t>(group));
        for (int j = 0; j < count; ++j) layout.WriteHeader(files + j * stripBytes);
        FillRows(layout, *read, first, count, 0, height, files, stripBytes, [&](int i) { return layout.RowOffset(i); });
        for (; handed < count; ++handed) {
          WrittenStrip strip;
          strip.file = std::make_unique<PendingFile>(StripFileName(pathText, first + handed + 1),
                                                     files + handed * stripBytes, stripBytes);
          strip.bytes = stripBytes;
          done(first + handed, std::move(strip));
        }
      } catch (...) {
        // The group's first strip not yet handed over carries the error; the
        // naming stops there, so the rest are never needed.
        WrittenStrip failed;
        failed.error = std::current_exception();
        done(first + std::min(handed, count - 1), std::move(failed));
      }
    };
  };

  // Workers keep no more than a few groups ahead of the naming, which bounds
  // the temporary files.
  StripWorkers workers(strips, group, span.ahead);
  if (workers.Start(threads, makeWriter) == 0) throw std::system_error(EAGAIN, std::generic_category());
  return workers.NameInOrder(settings, error);
}

}  // namespace picture
