// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/system/TemporaryNames.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Every temporary name held, in a list that is never destroyed: the signal
// thread may still be waiting while static objects are destroyed at exit.
// A name is made or removed outside the lock, so that threads making files
// in one busy folder do not wait for each other's calls here as well; the
// sweep waits until none is in between.
struct Registry {
  std::mutex mutex;
  std::condition_variable settled;
  std::list<std::string> names;
  std::list<std::function<void()>> sweeps;  // run after the names are removed
  int unsettled = 0;  // names being made or removed right now
  bool ending = false;  // the sweep has begun: no name is made or removed any more
};

// Waits until the process ends once the sweep has begun, so that the sweep
// waits only for the names in between when it began.
void StopIfEnding(Registry& held, std::unique_lock<std::mutex>& lock) {
  if (held.ending) held.settled.wait(lock, [] { return false; });
}

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

[[noreturn]] void RemoveAllAndEnd(int signal) {
  Registry& held = TheRegistry();
  // Never unlocked: a thread about to create a temporary name waits here
  // until the process ends, so none is made after the sweep.
  std::unique_lock lock(held.mutex);
  held.ending = true;
  held.settled.wait(lock, [&] { return held.unsettled == 0; });
  lock.release();
  for (const std::string& name : held.names) ::unlink(name.c_str());
  for (const std::function<void()>& sweep : held.sweeps) sweep();
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);  // not reached: the signal ends the process
}

}  // namespace

std::string HiddenNameBeside(const std::string& path, const std::string& kind) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  constexpr std::size_t kLongestName = 255;  // NAME_MAX of Linux's file systems
  std::string hidden = "." + name + ".velmora-" + kind;
  if (hidden.size() > kLongestName) {
    std::uint64_t hash = 14695981039346656037u;  // FNV-1a
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    hidden = ".velmora-" + kind + "-" + hex;
  }
  return folder + hidden;
}

void RemoveTemporaryNamesOnSignals() {
  sigset_t taken;
  sigemptyset(&taken);
  for (const int signal : kSignals) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&taken, signal);
  }
  // Threads started from here on inherit the mask, so only the waiting
  // thread ever receives these signals.
  if (::pthread_sigmask(SIG_BLOCK, &taken, nullptr) != 0) return;
  TheRegistry();
  try {
    std::thread([taken] {
      int signal = 0;
      while (::sigwait(&taken, &signal) != 0) {
      }
      RemoveAllAndEnd(signal);
    }).detach();
  } catch (const std::system_error&) {
    ::pthread_sigmask(SIG_UNBLOCK, &taken, nullptr);  // without the thread the signals end us as before
  }
}

SignalSweep::SignalSweep(std::function<void()> sweep) {
  Registry& held = TheRegistry();
  std::unique_lock lock(held.mutex);
  StopIfEnding(held, lock);
  entry_ = held.sweeps.insert(held.sweeps.end(), std::move(sweep));
}

SignalSweep::~SignalSweep() {
  Registry& held = TheRegistry();
  std::unique_lock lock(held.mutex);
  StopIfEnding(held, lock);
  held.sweeps.erase(entry_);
}

TemporaryName::~TemporaryName() { Remove(); }

TemporaryName::TemporaryName(TemporaryName&& other) noexcept
    : held_(std::exchange(other.held_, false)), entry_(other.entry_) {}

TemporaryName& TemporaryName::operator=(TemporaryName&& other) noexcept {
  if (this != &other) {
    Remove();
    held_ = std::exchange(other.held_, false);
    entry_ = other.entry_;
  }
  return *this;
}

int TemporaryName::Create(const std::string& name, const std::function<int(const std::string&)>& create) {
  Remove();
  Registry& held = TheRegistry();
  std::list<std::string>::iterator entry;
  {
    std::unique_lock lock(held.mutex);
    StopIfEnding(held, lock);
    held.names.push_front(name);
    entry = held.names.begin();
    ++held.unsettled;
  }
  const int error = create(*entry);
  {
    const std::lock_guard lock(held.mutex);
    if (error != 0) held.names.erase(entry);
    if (--held.unsettled == 0) held.settled.notify_all();
  }
  if (error != 0) return error;
  entry_ = entry;
  held_ = true;
  return 0;
}

void TemporaryName::Remove() {
  if (!held_) return;
  Registry& held = TheRegistry();
  {
    std::unique_lock lock(held.mutex);
    StopIfEnding(held, lock);
    ++held.unsettled;
  }
  ::unlink(entry_->c_str());
  {
    const std::lock_guard lock(held.mutex);
    held.names.erase(entry_);
    if (--held.unsettled == 0) held.settled.notify_all();
  }
  held_ = false;
}

void TemporaryName::Release() {
  if (!held_) return;
  Registry& held = TheRegistry();
  const std::lock_guard lock(held.mutex);
  held.names.erase(entry_);
  held_ = false;
}
