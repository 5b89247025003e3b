// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The folders below --output-dir that a batch's strips go to: reached without
// following a symbolic link, so that no strip is written outside DIR, made
// where missing, and removed again when a picture's cut leaves them empty, or
// when a signal ends the batch.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/system/Beneath.h"
#include "platform/system/TemporaryNames.h"

namespace cli {

class StripFolders {
 public:
  // Opens dir, following a link there: the user named it. Without dir,
  // strips go where their paths say and nothing here does anything.
  explicit StripFolders(const std::optional<std::string>& dir);
  ~StripFolders();
  StripFolders(const StripFolders&) = delete;
  StripFolders& operator=(const StripFolders&) = delete;

  // The folders of one picture's cut. Dropped, it removes those the cut made
  // and left empty, and those that held nothing but older strips it removed,
  // deepest first; never DIR itself. A folder another cut of the batch still
  // uses is left to the last of them.
  class Cut {
   public:
    explicit Cut(StripFolders& folders);
    ~Cut();
    Cut(const Cut&) = delete;
    Cut& operator=(const Cut&) = delete;

    // Reaches the folder of the strip at `strip`, a path below DIR, making
    // what is missing. Throws EFCreateError naming a symbolic link on the
    // way, or the folder that cannot be made. Safe on several threads.
    void Reach(const std::string& strip);
    // The older strip at `strip` was removed: its folders may be left empty.
    void Removed(const std::string& strip);

   private:
    friend class StripFolders;

    StripFolders& folders_;
    std::set<std::string> used_;     // folders below DIR, guarded by folders_.mutex_
    std::vector<MadeFolder> made_;   // likewise
    std::set<std::string> emptied_;  // likewise
  };

 private:
  // Folders below DIR, each with what it was when a cut made it, if one did.
  using Candidates = std::map<std::string, std::optional<FolderId>>;

  // The path of `path` below DIR, or nothing when it is not below it.
  std::optional<std::string> Inside(const std::string& path) const;
  // Removes those that are empty, deepest first; whenUnused, only those no
  // running cut uses, leaving the others that a cut made to the last user.
  // Called with mutex_ held.
  void RemoveEmpty(const Candidates& candidates, bool whenUnused);
  // On SIGINT, SIGTERM and SIGHUP: every folder a running cut made that the
  // removal of the temporary names left empty.
  void SweepOnSignal();

  std::optional<std::string> dir_;
  int fd_ = -1;
  int openError_ = 0;
  std::mutex mutex_;
  // Guarded by mutex_: folders below DIR by the number of running cuts that use them, and those a
  // cut made that were still in use when it ended.
  std::map<std::string, int> inUse_;
  std::map<std::string, FolderId> waiting_;
  std::set<const Cut*> cuts_;  // those running, guarded by mutex_
  std::optional<SignalSweep> sweep_;
};

}  // namespace cli
