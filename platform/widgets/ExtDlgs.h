// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The picture-open dialog: a file-open dialog with a preview of the selected
// picture beside the file list.
#pragma once

#include <QObject>
#include <QWidget>
#include <string>

class TOpenPictureDialog : public QObject {
 public:
  explicit TOpenPictureDialog(QObject* owner) : QObject(owner) {}

  // Shows the dialog modally over the owner's window. True when the user
  // chose a file: FileName is then its full path and the current directory
  // its folder. The name typed need not exist.
  bool Execute();

  // Pre-filled the next time; the file chosen last time.
  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& fileName) { fileName_ = fileName; }
  // The file type shown first, from 1; the one chosen last time.
  int FilterIndex() const { return filterIndex_; }
  void SetFilterIndex(int filterIndex) { filterIndex_ = filterIndex; }

 private:
  std::string fileName_;
  int filterIndex_ = 1;
};
