// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "picture/StripWorkers.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/system/SysUtils.h"

namespace picture {

// Writes groups of strips on worker threads while the calling thread commits them in order.
// Workers claim groups through next_, Store publishes each finished strip, and NameInOrder takes
// it, commits it and raises named_, which lets waiting workers go on. One mutex and one condition
// variable serve both directions. Start comes before NameInOrder; with one thread, NameInOrder
// runs the writer itself.
int StripsInFlight(const CutSettings& settings) {
  // Files the rest of the process may hold: the pictures read, libraries, threads.
  constexpr int kReserved = 32;
  const int limit = settings.maxOpenFiles > 0 ? settings.maxOpenFiles : OpenFileLimit() - kReserved;
  return std::max(2, limit - static_cast<int>(ReplacedFileReleaser::kMaxHeld));
}

WorkerSpan SpanWithinFiles(int group, int threads, const CutSettings& settings) {
  const int files = StripsInFlight(settings);
  // With 64 files, 4 threads and a group of 8, 64 / 9 cuts the group to 7 and ahead becomes 56, so
  // at most 63 are in flight.
  const int fitting = std::clamp(group, 1, std::max(1, files / (2 * std::max(threads, 1) + 1)));
  return WorkerSpan{fitting, std::max(fitting, std::min(2 * threads * fitting, files - fitting))};
}

std::exception_ptr NameStrip(WrittenStrip& strip, ReplacedFileReleaser* releaser, const CutSettings& settings) {
  try {
    if (strip.error) std::rethrow_exception(strip.error);
    ReplacedFile replaced = strip.file->Commit();
    if (releaser) releaser->Release(std::move(replaced));
    if (settings.stripWritten) settings.stripWritten(strip.bytes);
    return nullptr;
  } catch (...) {
    return std::current_exception();
  }
}

StripWorkers::StripWorkers(int count, int group, int ahead)
    : count_(count), group_(group), ahead_(ahead), strips_(static_cast<std::size_t>(count)) {}

StripWorkers::~StripWorkers() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the lock, so a worker about to sleep cannot miss the wake-up. A worker inside a
    // group finishes it before it sees the flag.
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

int StripWorkers::Start(int threads, const std::function<GroupWriter()>& makeWriter) {
  if (threads == 1) {
    here_ = makeWriter();
    return 1;
  }
  workers_.reserve(static_cast<std::size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    GroupWriter write = makeWriter();
    try {
      workers_.emplace_back([this, write = std::move(write)] { Work(write); });
    } catch (const std::system_error&) {
      break;  // fewer workers, as long as there is one
    }
  }
  return static_cast<int>(workers_.size());
}

int StripWorkers::NameInOrder(const CutSettings& settings, std::exception_ptr& error) {
  std::optional<ReplacedFileReleaser> own;
  ReplacedFileReleaser* releaser = settings.releaser ? settings.releaser : &own.emplace();
  for (int k = 0; k < count_; ++k) {
    WrittenStrip strip;
    {
      std::unique_lock lock(mutex_);
      // Without workers, an unfinished strip k is the first of the next group, as the earlier
      // groups are already named.
      if (here_ && !strips_[static_cast<std::size_t>(k)].done) TakeGroup(here_, lock);
      changed_.wait(lock, [&] { return strips_[static_cast<std::size_t>(k)].done; });
      strip = std::move(strips_[static_cast<std::size_t>(k)]);
    }
    if ((error = NameStrip(strip, releaser, settings))) return k;
    {
      const std::lock_guard lock(mutex_);
      named_ = k + 1;
    }
    changed_.notify_all();
  }
  return count_;
}

void StripWorkers::Work(const GroupWriter& write) {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Only the group's start is tested, so its end may pass the limit: with ahead 4 and groups of
    // 3, strips 0 to 5 are taken before any is named.
    changed_.wait(lock, [&] { return stop_ || next_ >= count_ || next_ < named_ + ahead_; });
    if (stop_ || next_ >= count_) return;
    TakeGroup(write, lock);
  }
}

void StripWorkers::TakeGroup(const GroupWriter& write, std::unique_lock<std::mutex>& lock) {
  const int first = next_;
  const int end = std::min(count_, first + group_);
  // Claimed before the lock is let go, so no other worker takes the same group. The writer must
  // run unlocked because Store locks the same mutex.
  next_ = end;
  lock.unlock();
  write(first, end - first, [this](int k, WrittenStrip strip) { Store(k, std::move(strip)); });
  lock.lock();
}

void StripWorkers::Store(int k, WrittenStrip strip) {
  strip.done = true;
  {
    const std::lock_guard done(mutex_);
    strips_[static_cast<std::size_t>(k)] = std::move(strip);
  }
  // Workers and the naming thread wait on the same variable, so waking just one could miss the
  // naming thread.
  changed_.notify_all();
}

}  // namespace picture
