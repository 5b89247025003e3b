// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "platform/system/FileWindow.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

namespace {

// The windows open at once, as the SIGBUS handler sees them: only a band
// larger than velmora-cut reads whole is mapped, which its batch's share of
// the band memory allows to at most a few pictures at once.
constexpr int kSlots = 256;

struct Slot {
  std::atomic<bool> claimed{false};  // by a window
  std::atomic<bool> used{false};     // its range set, for the handler
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> shrunk{false};
};

Slot slots[kSlots];
// Known before the handler is installed: sysconf is not safe in a handler.
std::uintptr_t pageSize = 0;
struct sigaction previous {};

void OnBusError(int signal, siginfo_t* info, void* context) {
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Slot& slot : slots) {
    if (!slot.used.load(std::memory_order_acquire)) continue;
    if (address < slot.begin.load(std::memory_order_relaxed) || address >= slot.end.load(std::memory_order_relaxed)) {
      continue;
    }
    // The page the file no longer has: zeros in its place, and the read goes on.
    void* lost = reinterpret_cast<void*>(address & ~(pageSize - 1));
    if (::mmap(lost, pageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) break;
    slot.shrunk.store(true, std::memory_order_release);
    return;
  }
  // Not ours: whoever handled it before, or the default, which ends the process.
  if (previous.sa_flags & SA_SIGINFO) {
    previous.sa_sigaction(signal, info, context);
  } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
    previous.sa_handler(signal);
  } else {
    ::signal(SIGBUS, SIG_DFL);  // the fault repeats on return, now fatal
  }
}

void InstallHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previous);
  });
}

}  // namespace

FileWindow::FileWindow(int fd, std::size_t offset, std::size_t size) : size_(size), slot_(-1) {
  InstallHandler();
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t start = offset & ~(page - 1);
  mapped_ = std::max<std::size_t>(1, offset - start + size);
  void* base = ::mmap(nullptr, mapped_, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(start));
  if (base == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mmap");
  base_ = static_cast<std::uint8_t*>(base);
  data_ = base_ + (offset - start);
  for (int i = 0; i < kSlots; ++i) {
    bool unclaimed = false;
    if (!slots[i].claimed.load(std::memory_order_relaxed) &&
        slots[i].claimed.compare_exchange_strong(unclaimed, true, std::memory_order_acq_rel)) {
      slot_ = i;
      break;
    }
  }
  if (slot_ < 0) {
    ::munmap(base_, mapped_);
    throw std::system_error(EMFILE, std::generic_category(), "mapping");
  }
  // Published before anything reads the window.
  Slot& slot = slots[slot_];
  slot.shrunk.store(false, std::memory_order_relaxed);
  slot.begin.store(reinterpret_cast<std::uintptr_t>(base_), std::memory_order_relaxed);
  slot.end.store(reinterpret_cast<std::uintptr_t>(base_) + mapped_, std::memory_order_relaxed);
  slot.used.store(true, std::memory_order_release);
}

FileWindow::~FileWindow() {
  slots[slot_].used.store(false, std::memory_order_release);
  ::munmap(base_, mapped_);
  slots[slot_].claimed.store(false, std::memory_order_release);
}

void FileWindow::Populate(std::size_t from, std::size_t size) const {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t begin = (static_cast<std::size_t>(data_ - base_) + from) & ~(page - 1);
  const std::size_t end = std::min(mapped_, static_cast<std::size_t>(data_ - base_) + from + size);
  if (end <= begin) return;
  // Pages past the file's end fail it: they are left to the bus error's handler.
  ::madvise(base_ + begin, end - begin, MADV_POPULATE_READ);
}

bool FileWindow::Shrunk() const { return slots[slot_].shrunk.load(std::memory_order_acquire); }
