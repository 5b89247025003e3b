// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Strips written on worker threads, a few ahead of the thread that gives them
// their names in order: the machinery both ways of cutting share.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "picture/Strips.h"
#include "platform/system/FileIO.h"

namespace picture {

// A strip's file, written under a temporary name, or why it could not be.
struct WrittenStrip {
  std::unique_ptr<PendingFile> file;
  std::size_t bytes = 0;
  std::exception_ptr error;
  bool done = false;
};

// Hands over strip k once it is written, or has failed.
using StripDone = std::function<void(int k, WrittenStrip strip)>;
// Writes strips first to first + count - 1 and hands each to done in order;
// after a strip that fails, the rest of the group are left out.
using GroupWriter = std::function<void(int first, int count, const StripDone& done)>;

// How many strips may be written and not yet named at once: what the settings
// allow, less the files held while replaced ones are let go of.
int StripsInFlight(const CutSettings& settings);

// The group and the strips ahead of the naming for `threads` workers, cut
// down where needed so that the strips in flight, at most ahead + group,
// stay within StripsInFlight.
struct WorkerSpan {
  int group;
  int ahead;
};
WorkerSpan SpanWithinFiles(int group, int threads, const CutSettings& settings);

// Gives a written strip its name and reports it; returns its error, if any.
std::exception_ptr NameStrip(WrittenStrip& strip, ReplacedFileReleaser* releaser, const CutSettings& settings);

// Worker threads that take groups of strips in order, no more than `ahead`
// strips ahead of the naming. It owns the workers and everything they share:
// destroying it tells every worker to stop and then joins them, so no caller
// can get that order wrong. Asked for one thread, it starts none: the naming
// thread writes each group itself when it reaches it, so that a batch, which
// cuts a picture a core, starts and wakes no thread per picture.
class StripWorkers {
 public:
  StripWorkers(int count, int group, int ahead);
  ~StripWorkers();
  StripWorkers(const StripWorkers&) = delete;
  StripWorkers& operator=(const StripWorkers&) = delete;

  // Starts up to `threads` workers, each with a writer of its own from
  // makeWriter (called on this thread); returns how many are writing, this
  // thread counted when it is the one.
  int Start(int threads, const std::function<GroupWriter()>& makeWriter);

  // Names the strips in order as the workers hand them over, stopping at the
  // first that fails: no later strip takes its name, and the later ones
  // already written remove their files. Returns that strip's index, with its
  // error, or the number of strips.
  int NameInOrder(const CutSettings& settings, std::exception_ptr& error);

 private:
  void Work(const GroupWriter& write);
  // Writes the next group, the lock let go of meanwhile.
  void TakeGroup(const GroupWriter& write, std::unique_lock<std::mutex>& lock);
  void Store(int k, WrittenStrip strip);

  const int count_;
  const int group_;
  const int ahead_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WrittenStrip> strips_;  // guarded by mutex_, as are the three below
  int next_ = 0;                      // the first strip of the next group a worker takes
  int named_ = 0;                     // strips that have their names
  bool stop_ = false;
  std::vector<std::thread> workers_;
  GroupWriter here_;  // the writer of the naming thread, when it writes alone
};

}  // namespace picture
