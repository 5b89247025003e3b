// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Temporary file names that are removed should the process be ended by an
// interrupt (SIGINT), a termination request (SIGTERM) or a hang-up (SIGHUP).
#pragma once

#include <functional>
#include <list>
#include <string>

// Call at the very start of main, before any thread is started: those
// signals are then taken by a thread of their own, which removes every
// temporary name held at that moment and ends the process as the signal
// would have. A signal that was ignored when the program started (nohup, a
// background job) stays ignored. Without this call the names are still
// removed as usual, but not on those signals.
void RemoveTemporaryNamesOnSignals();

// Work done on those signals once the temporary names are removed, on the
// signal's thread, before the process ends: held while the work may be
// needed. It must make or remove no temporary name itself.
class SignalSweep {
 public:
  explicit SignalSweep(std::function<void()> sweep);
  // Waits for the process to end when the sweep has begun.
  ~SignalSweep();
  SignalSweep(const SignalSweep&) = delete;
  SignalSweep& operator=(const SignalSweep&) = delete;

 private:
  std::list<std::function<void()>>::iterator entry_;
};

// A hidden name beside the file at path, made from its file name and a kind
// ("lock", "new"): "DIR/.NAME.velmora-KIND", or "DIR/.velmora-KIND-HASH" where
// that would be longer than a file name may be. The same path always gives
// the same name, so that whoever next works on that file finds it.
std::string HiddenNameBeside(const std::string& path, const std::string& kind);

// A file name held while the file is temporary: created through Create,
// removed when dropped unless Release was called (once the file has been
// renamed to its real name).
class TemporaryName {
 public:
  TemporaryName() = default;
  ~TemporaryName();
  TemporaryName(TemporaryName&& other) noexcept;
  TemporaryName& operator=(TemporaryName&& other) noexcept;
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

  // Runs create(name), which makes a new file of that name and returns 0,
  // or returns an error number and makes nothing. On success the name is
  // held from the very moment the file exists, so that no signal can come in
  // between and leave it behind. Returns what create returned.
  int Create(const std::string& name, const std::function<int(const std::string&)>& create);
  // Removes the file now, if a name is held.
  void Remove();
  // Lets go of the name without removing the file: it is no longer temporary.
  void Release();

  bool Held() const { return held_; }
  const std::string& Name() const { return *entry_; }

 private:
  bool held_ = false;
  std::list<std::string>::iterator entry_;
};
