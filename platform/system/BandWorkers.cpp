// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/system/BandWorkers.h"

#include <system_error>

// Shares a job between the calling thread and a fixed set of workers, round by round. Run
// publishes the job and a new round_ under the mutex; each worker in Work runs its own part
// unlocked, then counts running_ down, and the last one wakes Run. The fields hold one round, so
// calls to Run must not overlap.
BandWorkers::BandWorkers(int threads) {
  for (int part = 1; part < threads; ++part) {
    try {
      threads_.emplace_back([this, part] { Work(part); });
    } catch (const std::system_error&) {
      break;  // fewer workers: this thread is always one
    }
  }
}

BandWorkers::~BandWorkers() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void BandWorkers::Run(const std::function<void(int part)>& job) {
  if (threads_.empty()) {
    job(0);
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    job_ = &job;
    ++round_;
    running_ = static_cast<int>(threads_.size());
    error_ = nullptr;
  }
  start_.notify_all();
  std::exception_ptr mine;
  try {
    job(0);
  } catch (...) {
    mine = std::current_exception();
  }
  std::unique_lock lock(mutex_);
  // Waited for even when part 0 threw, since the workers reach the caller's job through a pointer.
  finished_.wait(lock, [&] { return running_ == 0; });
  if (mine) std::rethrow_exception(mine);
  if (error_) std::rethrow_exception(error_);
}

void BandWorkers::Work(int part) {
  std::uint64_t done = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    // Comparing round numbers lets a worker that missed the notification still find its round, and
    // not run it twice.
    start_.wait(lock, [&] { return stop_ || round_ != done; });
    if (stop_) return;
    done = round_;
    const std::function<void(int)>& job = *job_;
    lock.unlock();
    std::exception_ptr error;
    try {
      job(part);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    if (error && !error_) error_ = error;
    if (--running_ == 0) finished_.notify_one();
  }
}
