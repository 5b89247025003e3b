// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The program's settings: the path of the last picture, kept in velmora.ini
// in the directory the program was started from.
#pragma once

#include <string>

#include "platform/ini/IniFiles.h"

namespace settings {

// currentDir, a "/" unless it already ends with one, then "velmora.ini".
std::string SettingsFilePath(const std::string& currentDir);

// Key "Image" of section "General", or the empty text.
std::string ReadRememberedPath(const TIniFile& ini);
void StoreRememberedPath(TIniFile& ini, const std::string& path);

}  // namespace settings
