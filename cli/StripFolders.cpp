// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "cli/StripFolders.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/system/SysUtils.h"

namespace cli {

namespace {

namespace fs = std::filesystem;

// The folders of a path below DIR: "a/b" gives "a/b" and "a".
std::vector<std::string> FolderChain(const std::string& folder) {
  std::vector<std::string> chain;
  // Ends when the parent is empty, so the folder must be relative: the parent of "/" is "/" again.
  // An empty folder, for a strip right in DIR, gives an empty chain.
  for (fs::path at(folder); !at.empty(); at = at.parent_path()) chain.push_back(at.string());
  return chain;
}

std::size_t Depth(const std::string& folder) {
  return static_cast<std::size_t>(std::count(folder.begin(), folder.end(), '/'));
}

}  // namespace

StripFolders::StripFolders(const std::optional<std::string>& dir) : dir_(dir) {
  if (!dir_) return;
  fd_ = ::open(dir_->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Kept for Reach to report, as the constructor does not throw for it.
  if (fd_ < 0) openError_ = errno;
  sweep_.emplace([this] { SweepOnSignal(); });
}

StripFolders::~StripFolders() {
  // Ended before the descriptor is closed, since its callback works through fd_.
  sweep_.reset();
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> StripFolders::Inside(const std::string& path) const {
  // Compares the text of the paths alone, without looking at links. Below "out",
  // "out/x/../a/1.bmp" gives "a/1.bmp", while "out/../b.bmp" gives "../b.bmp" and so nothing.
  const fs::path inside = fs::path(path).lexically_normal().lexically_relative(fs::path(*dir_).lexically_normal());
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  return inside.string();
}

void StripFolders::Cut::Reach(const std::string& strip) {
  StripFolders& all = folders_;
  if (!all.dir_) return;
  const std::string shownDir = "\"" + *all.dir_ + "\"";
  if (all.fd_ < 0) {
    throw EFCreateError("Cannot write strips below the output folder " + shownDir + ": " +
                        std::strerror(all.openError_));
  }
  const std::optional<std::string> inside = all.Inside(strip);
  if (!inside) {
    throw EFCreateError("Cannot write the strip \"" + strip + "\": it is not below the output folder " + shownDir);
  }
  const std::string folder = fs::path(*inside).parent_path().string();

  const std::lock_guard lock(all.mutex_);
  // Counted as used before it is made, so that no other cut removes it as empty meanwhile.
  for (const std::string& each : FolderChain(folder)) {
    // One count per cut, however many of its strips go there, matches the one decrement in ~Cut.
    if (used_.insert(each).second) ++all.inUse_[each];
  }
  BeneathFailure failure;
  const int fd = OpenBeneath(all.fd_, folder, &made_, failure);
  if (fd >= 0) {
    ::close(fd);
    return;
  }
  const std::string at = (fs::path(*all.dir_) / failure.at).string();
  if (failure.error == ELOOP) {
    throw EFCreateError("Cannot write the strip \"" + strip + "\": \"" + at +
                        "\" is a symbolic link, and strips below the output folder " + shownDir +
                        " are not written through links");
  }
  throw EFCreateError("Cannot create folder \"" + at + "\": " + std::strerror(failure.error));
}

void StripFolders::Cut::Removed(const std::string& strip) {
  StripFolders& all = folders_;
  if (!all.dir_) return;
  if (const std::optional<std::string> inside = all.Inside(strip)) {
    const std::lock_guard lock(all.mutex_);
    // Only noted here; ~Cut adds the parents and tries the removal, so later strips can still use
    // the folder.
    emptied_.insert(fs::path(*inside).parent_path().string());
  }
}

StripFolders::Cut::Cut(StripFolders& folders) : folders_(folders) {
  const std::lock_guard lock(folders_.mutex_);
  // Registered so that a signal's sweep can find the folders in made_.
  folders_.cuts_.insert(this);
}

StripFolders::Cut::~Cut() {
  StripFolders& all = folders_;
  const std::lock_guard lock(all.mutex_);
  all.cuts_.erase(this);
  if (!all.dir_ || all.fd_ < 0) return;
  // Gives up its own uses before RemoveEmpty looks at inUse_, which then counts other cuts alone.
  for (const std::string& folder : used_) {
    if (--all.inUse_[folder] == 0) all.inUse_.erase(folder);
  }
  // The order of these steps matters: a folder that lost older strips enters without an id, and
  // one that a cut made then gets its id, which RemoveEmpty needs to pass it on while others use
  // it.
  Candidates candidates;
  for (const std::string& folder : emptied_) {
    for (const std::string& each : FolderChain(folder)) candidates.emplace(each, std::nullopt);
  }
  for (const MadeFolder& folder : made_) candidates[folder.path] = folder.id;
  for (const std::string& folder : used_) {
    // Takes over what an earlier cut left. If cut P made "a" and ends while Q uses it, the count
    // goes from 2 to 1 and "a" waits; when Q ends, the count reaches 0 and Q tries the removal.
    if (const auto waiting = all.waiting_.find(folder); waiting != all.waiting_.end()) {
      candidates[folder] = waiting->second;
      all.waiting_.erase(waiting);
    }
  }
  all.RemoveEmpty(candidates, true);
}

void StripFolders::RemoveEmpty(const Candidates& candidates, bool whenUnused) {
  std::vector<std::string> order;
  for (const auto& [folder, id] : candidates) order.push_back(folder);
  // Deeper folders go first: "a/b" has one slash and "a" none, so "a" can be empty by its turn.
  std::stable_sort(order.begin(), order.end(),
                   [](const std::string& a, const std::string& b) { return Depth(a) > Depth(b); });
  for (const std::string& folder : order) {
    const std::optional<FolderId>& id = candidates.at(folder);
    if (!whenUnused || !inUse_.contains(folder)) {
      RemoveEmptyBeneath(fd_, folder, id);
    } else if (id) {
      waiting_.emplace(folder, *id);  // for the last cut that uses it to remove
    }
  }
}

void StripFolders::SweepOnSignal() {
  // Never unlocked: a cut about to make a folder waits here until the process
  // ends, so that none is made again after the sweep.
  mutex_.lock();
  if (fd_ < 0) return;
  // The names of the strips in hand are gone: their folders are empty now.
  Candidates candidates;
  for (const Cut* cut : cuts_) {
    for (const MadeFolder& folder : cut->made_) candidates[folder.path] = folder.id;
  }
  // Folders whose maker has ended while another cut still used them.
  for (const auto& [folder, id] : waiting_) candidates[folder] = id;
  // Use counts are ignored here, as running cuts still hold theirs.
  RemoveEmpty(candidates, false);
}

}  // namespace cli
