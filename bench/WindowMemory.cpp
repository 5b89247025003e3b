// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Peak resident memory of the window's Open, Clear Border and Cut Image on a
// 10000 x 6000 24-bit BMP with a white frame, as a multiple of the picture's
// size at 32 bits per pixel. A program of its own: a process's peak counts
// everything it ever did, so nothing else may run in it.
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "FramedPicture.h"
#include "app/Unit1.h"

namespace {

// Resident memory now, in KiB.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

}  // namespace

int main() {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  std::string folder = (std::filesystem::temp_directory_path() / "velmora-window-memory-XXXXXX").string();
  if (!mkdtemp(folder.data())) return 1;
  std::filesystem::current_path(folder);
  const std::string path = folder + "/framed.bmp";
  framed::Write(path);

  char name[] = "velmora_window_memory";
  char* qtArgv[] = {name, nullptr};
  int qtArgc = 1;
  TApplication application(qtArgc, qtArgv);
  TForm1 form;
  form.show();
  form.Edit1->SetText(path);
  QApplication::processEvents();
  const long before = ResidentKiB();

  form.Button4Click(form.Button4);
  form.Image1->repaint();
  form.Button3Click(form.Button3);
  form.Image1->repaint();
  form.Button2Click(form.Button2);
  form.Image1->repaint();

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::filesystem::current_path("/");
  std::filesystem::remove_all(folder);
  const double pictureKiB = 4.0 * framed::kWidth * framed::kHeight / 1024.0;
  const double peak = static_cast<double>(usage.ru_maxrss);
  const double ratio = (peak - static_cast<double>(before)) / pictureKiB;
  std::printf("Window: peak resident memory of Open, Clear Border and Cut Image on a %d x %d picture: %.0f MiB "
              "above the %.0f MiB of the open window = %.2f x its 32-bit size (target <= 1.25; whole process %.0f "
              "MiB)\n",
              framed::kWidth, framed::kHeight, (peak - static_cast<double>(before)) / 1024.0,
              static_cast<double>(before) / 1024.0, ratio, peak / 1024.0);
  return ratio <= 1.25 ? 0 : 1;
}
