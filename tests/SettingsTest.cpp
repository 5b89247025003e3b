// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/FileContents.h"
#include "platform/system/SysUtils.h"
#include "settings/Settings.h"
#include "tests/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Puts the process into a folder for one test and back afterwards.
class CurrentDirGuard {
 public:
  // The initializer runs before the body, so the old folder is noted before the change. If the
  // change throws, the destructor does not run and there is nothing to undo.
  explicit CurrentDirGuard(const fs::path& folder) : earlier_(fs::current_path()) { fs::current_path(folder); }
  ~CurrentDirGuard() { fs::current_path(earlier_); }
  // A copy would switch the folder back a second time, at whatever moment it was destroyed.
  CurrentDirGuard(const CurrentDirGuard&) = delete;
  CurrentDirGuard& operator=(const CurrentDirGuard&) = delete;

 private:
  fs::path earlier_;
};

TEST(SettingsFilePathTest, AddsOneSlashAndTheFileName) {
  // "/" and "/srv/data/" already end in a slash and get no second one; blanks and non-ASCII
  // letters pass through unchanged.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/anna/pictures", "/home/anna/pictures/velmora.ini"},
      {"/", "/velmora.ini"},
      {"/srv/data/", "/srv/data/velmora.ini"},
      {"/home/anna/Meine Bilder/Größe", "/home/anna/Meine Bilder/Größe/velmora.ini"},
  };
  for (const auto& [currentDir, expected] : cases) {
    EXPECT_EQ(settings::SettingsFilePath(currentDir), expected) << currentDir;
  }
}

TEST(SettingsFilePathTest, FollowsTheCurrentDirectory) {
  TempDir dir;
  {
    // The block ends this guard before atRoot is made, so atRoot notes the original folder, not
    // the temporary one.
    CurrentDirGuard inside(dir.path());
    // Compared with the folder the system reports, which may differ from dir.path() when a link
    // leads to it.
    EXPECT_EQ(settings::SettingsFilePath(GetCurrentDir()), (fs::current_path() / "velmora.ini").string());
  }
  CurrentDirGuard atRoot("/");
  EXPECT_EQ(settings::SettingsFilePath(GetCurrentDir()), "/velmora.ini");
}

TEST(RememberedPathTest, FirstRunGivesEmptyTextAndCreatesNoFile) {
  TempDir dir;
  const TIniFile ini(settings::SettingsFilePath(dir.path().string()));
  EXPECT_EQ(settings::ReadRememberedPath(ini), "");
  // Neither creating the object nor reading from it may leave a file behind.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(RememberedPathTest, StoredPathComesBackUnchanged) {
  TempDir dir;
  TIniFile ini(settings::SettingsFilePath(dir.path().string()));
  settings::StoreRememberedPath(ini, "/pics/sword.bmp");
  EXPECT_EQ(FileContent(ini.FileName()), "[General]\nImage=/pics/sword.bmp\n");

  // The last path begins and ends with a blank, and both must survive the reading.
  for (const std::string path : {"/home/anna/Meine Bilder/sword 2.bmp", "/home/jürgen/Schwert größer.bmp",
                                 "/tmp/画像/剣.bmp", " /leading and trailing blank "}) {
    settings::StoreRememberedPath(ini, path);
    // A fresh object on the same file, so the path has to come back from the disk.
    EXPECT_EQ(settings::ReadRememberedPath(TIniFile(ini.FileName())), path);
  }
}

TEST(RememberedPathTest, ClearingStoresAnEmptyValue) {
  TempDir dir;
  TIniFile ini(settings::SettingsFilePath(dir.path().string()));
  settings::StoreRememberedPath(ini, "/pics/sword.bmp");
  settings::StoreRememberedPath(ini, "");
  // The key stays with an empty value, which reads the same as on a first run.
  EXPECT_EQ(FileContent(ini.FileName()), "[General]\nImage=\n");
  EXPECT_EQ(settings::ReadRememberedPath(ini), "");
}

TEST(RememberedPathTest, EachDirectoryRemembersItsOwnPath) {
  TempDir first;
  TempDir second;
  TIniFile firstIni(settings::SettingsFilePath(first.path().string()));
  TIniFile secondIni(settings::SettingsFilePath(second.path().string()));
  settings::StoreRememberedPath(firstIni, "/a.bmp");
  // Both are stored before either is read, so a shared place would show up as "/b.bmp" in the
  // first folder.
  settings::StoreRememberedPath(secondIni, "/b.bmp");
  EXPECT_EQ(settings::ReadRememberedPath(firstIni), "/a.bmp");
  EXPECT_EQ(settings::ReadRememberedPath(secondIni), "/b.bmp");
}

TEST(RememberedPathTest, FileFromWindowsIsReadAndKeepsItsOtherContent) {
  TempDir dir;
  TIniFile ini(settings::SettingsFilePath(dir.path().string()));
  {
    // The file is written after ini was created, so reading must see later content. The block
    // closes the stream first.
    std::ofstream out(ini.FileName(), std::ios::binary);
    // Lower-case names, blanks around the equals sign, quotes and CRLF line ends must all be
    // understood; the quotes are not part of the path.
    out << "[general]\r\nimage = \"C:\\My Pictures\\sword.bmp\"\r\nZoom=2\r\n";
  }
  EXPECT_EQ(settings::ReadRememberedPath(ini), "C:\\My Pictures\\sword.bmp");
  settings::StoreRememberedPath(ini, "C:\\items\\shield.bmp");
  // Only the value is replaced, now without quotes; the key's spelling, its blanks, the line ends
  // and the Zoom entry stay.
  EXPECT_EQ(FileContent(ini.FileName()), "[general]\r\nimage = C:\\items\\shield.bmp\r\nZoom=2\r\n");
}

TEST(RememberedPathTest, FailedStoreNamesTheSettingsFile) {
  TempDir dir;
  // A folder in the file's place makes the store fail whatever rights the user running the test
  // has.
  fs::create_directory(dir / "velmora.ini");
  TIniFile ini(settings::SettingsFilePath(dir.path().string()));
  try {
    settings::StoreRememberedPath(ini, "/a.bmp");
    ADD_FAILURE() << "no error raised";
  } catch (const EIniFileException& error) {
    EXPECT_NE(error.Message().find(ini.FileName()), std::string::npos) << error.Message();
  }
  // Reading from the same unusable path gives empty text instead of an error.
  EXPECT_EQ(settings::ReadRememberedPath(ini), "");
}

}  // namespace
