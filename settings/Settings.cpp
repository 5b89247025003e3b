// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "settings/Settings.h"

namespace settings {

namespace {
// Keeps one remembered path in an ini file; reading and storing share this section and key, so
// that each finds what the other wrote.
const std::string kSection = "General";
const std::string kImageKey = "Image";
}  // namespace

std::string SettingsFilePath(const std::string& currentDir) {
  // An empty currentDir gets the slash too, which gives "/velmora.ini".
  const bool endsWithSlash = !currentDir.empty() && currentDir.back() == '/';
  return currentDir + (endsWithSlash ? "" : "/") + "velmora.ini";
}

std::string ReadRememberedPath(const TIniFile& ini) { return ini.ReadString(kSection, kImageKey, ""); }

void StoreRememberedPath(TIniFile& ini, const std::string& path) { ini.WriteString(kSection, kImageKey, path); }

}  // namespace settings
