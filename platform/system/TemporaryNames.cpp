// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/system/TemporaryNames.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// Every temporary name held, in a list that is never destroyed: the signal
// thread may still be waiting while static objects are destroyed at exit.
struct Registry {
  std::mutex mutex;
  std::list<std::string> names;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

[[noreturn]] void RemoveAllAndEnd(int signal) {
  Registry& held = TheRegistry();
  // Never unlocked: a thread about to create a temporary name waits here
  // until the process ends, so none is made after the sweep.
  held.mutex.lock();
  for (const std::string& name : held.names) ::unlink(name.c_str());
  ::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);  // not reached: the signal ends the process
}

}  // namespace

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
  const std::lock_guard lock(held.mutex);
  held.names.push_front(name);
  const int error = create(held.names.front());
  if (error != 0) {
    held.names.pop_front();
    return error;
  }
  entry_ = held.names.begin();
  held_ = true;
  return 0;
}

void TemporaryName::Remove() {
  if (!held_) return;
  Registry& held = TheRegistry();
  const std::lock_guard lock(held.mutex);
  ::unlink(entry_->c_str());
  held.names.erase(entry_);
  held_ = false;
}

void TemporaryName::Release() {
  if (!held_) return;
  Registry& held = TheRegistry();
  const std::lock_guard lock(held.mutex);
  held.names.erase(entry_);
  held_ = false;
}
