// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

#include "app/Unit1.h"

#include "app/Unit1Form.h"
#include "picture/BorderClearing.h"
#include "picture/ColourText.h"
#include "picture/Strips.h"
#include "platform/system/SysUtils.h"
#include "settings/Settings.h"

TForm1::TForm1() : TForm(unit1::kForm1) {
  FindControl("GroupBox1", GroupBox1);
  FindControl("Edit1", Edit1);
  FindControl("Button1", Button1);
  FindControl("Button2", Button2);
  FindControl("Image2", Image2);
  FindControl("OpenPictureDialog1", OpenPictureDialog1);
  FindControl("Image1", Image1);
  FindControl("GroupBox2", GroupBox2);
  FindControl("Button3", Button3);
  FindControl("Shape1", Shape1);
  FindControl("Label1", Label1);
  FindControl("Label3", Label3);
  FindControl("Button4", Button4);

  Button1->OnClick = [this](TObject* sender) { Button1Click(sender); };
  Button2->OnClick = [this](TObject* sender) { Button2Click(sender); };
  Button3->OnClick = [this](TObject* sender) { Button3Click(sender); };
  Button4->OnClick = [this](TObject* sender) { Button4Click(sender); };
  Edit1->OnChange = [this](TObject* sender) { Edit1Change(sender); };
  Image1->OnMouseDown = [this](TObject* sender, TMouseButton button, TShiftState shift, int x, int y) {
    Image1MouseDown(sender, button, shift, x, y);
  };
  OnDropFiles = [this](TObject* sender, const std::vector<std::string>& files) { FormDropFiles(sender, files); };

  IniFile = std::make_unique<TIniFile>(settings::SettingsFilePath(GetCurrentDir()));
  Edit1->SetText(settings::ReadRememberedPath(*IniFile));
}

// Browse for a picture and load it; busy until the picture is on the screen.
void TForm1::Button1Click(TObject*) {
  TBusyCursor busy;
  if (!OpenPictureDialog1->Execute()) return;
  Edit1->SetText(OpenPictureDialog1->FileName());
  Image1->Picture().LoadFromFile(Edit1->Text());
  Image1->Repaint();
}

// Cut the picture into strips named after the path box, unless another cut
// of them is running.
void TForm1::Button2Click(TObject*) {
  TBusyCursor busy;
  const picture::StripsLock lock(Edit1->Text());
  picture::CutIntoStrips(Image1->Picture(), Image2->Picture(), Edit1->Text(),
                         [](const std::string& text, const std::string& caption) {
                           Application->MessageBox(text, caption);
                         });
}

// Crop away the border of the picked colour.
void TForm1::Button3Click(TObject*) {
  TBusyCursor busy;
  picture::ClearBorder(Image1->Picture(), Image2->Picture(), Label3->Caption());
}

// Load the picture the path box names, when there is such a file; busy
// until the picture is on the screen.
void TForm1::Button4Click(TObject*) {
  TBusyCursor busy;
  if (!FileExists(Edit1->Text())) return;
  Image1->Picture().LoadFromFile(Edit1->Text());
  Image1->Repaint();
}

// Remember the path box's text at every change.
void TForm1::Edit1Change(TObject*) { settings::StoreRememberedPath(*IniFile, Edit1->Text()); }

// Pick the colour under the mouse as the border colour.
void TForm1::Image1MouseDown(TObject*, TMouseButton, TShiftState, int x, int y) {
  const TColor colour = Image1->Picture().Canvas().Pixel(x, y);
  Shape1->SetBrushColor(colour);
  Label3->SetCaption(picture::ColourText(colour));
}

// Open one picture file dropped on the window as if its name were typed and
// Open pressed; anything else dropped is ignored.
void TForm1::FormDropFiles(TObject* sender, const std::vector<std::string>& files) {
  if (files.size() != 1 || !FileExists(files.front()) || !IsPictureFileName(files.front())) return;
  Edit1->SetText(files.front());
  Button4Click(sender);
}
