// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The main window: a picture viewer with the commands that pick a colour,
// clear the picture's border of it and cut the picture into strips.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/widgets/Controls.h"
#include "platform/widgets/ExtDlgs.h"
#include "platform/widgets/Forms.h"
#include "platform/ini/IniFiles.h"

class TForm1 : public TForm {
 public:
  TForm1();

  TGroupBox* GroupBox1 = nullptr;
  TEdit* Edit1 = nullptr;
  TButton* Button1 = nullptr;
  TButton* Button2 = nullptr;
  TImage* Image2 = nullptr;
  TOpenPictureDialog* OpenPictureDialog1 = nullptr;
  TImage* Image1 = nullptr;
  TGroupBox* GroupBox2 = nullptr;
  TButton* Button3 = nullptr;
  TShape* Shape1 = nullptr;
  TLabel* Label1 = nullptr;
  TLabel* Label3 = nullptr;
  TButton* Button4 = nullptr;
  std::unique_ptr<TIniFile> IniFile;

  void Button1Click(TObject* sender);
  void Button2Click(TObject* sender);
  void Button3Click(TObject* sender);
  void Button4Click(TObject* sender);
  void Edit1Change(TObject* sender);
  void Image1MouseDown(TObject* sender, TMouseButton button, TShiftState shift, int x, int y);
  void FormDropFiles(TObject* sender, const std::vector<std::string>& files);
};
