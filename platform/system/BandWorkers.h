// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The one pool of threads that shares out a band of rows: the strip engine's
// writers and the decoders' colour conversion both run their rounds on it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The threads a band is shared among, the calling thread one of them.
class BandWorkers {
 public:
  // Starts threads - 1 threads, fewer where the system has no more.
  explicit BandWorkers(int threads);
  ~BandWorkers();
  BandWorkers(const BandWorkers&) = delete;
  BandWorkers& operator=(const BandWorkers&) = delete;

  int Count() const { return static_cast<int>(threads_.size()) + 1; }
  // Runs job(part) for every part from 0 to Count() - 1, part 0 on this
  // thread, and returns once all have; then throws what the first that failed threw.
  void Run(const std::function<void(int part)>& job);

 private:
  void Work(int part);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable finished_;
  const std::function<void(int)>* job_ = nullptr;  // guarded by mutex_, as are the four below
  std::uint64_t round_ = 0;
  int running_ = 0;
  std::exception_ptr error_;
  bool stop_ = false;
};
