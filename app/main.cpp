// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// Velmora: cuts pictures into vertical strips saved as numbered BMP files.
#include "app/Unit1.h"
#include "platform/system/TemporaryNames.h"
#include "platform/widgets/Forms.h"

int main(int argc, char* argv[]) {
  // First, before Qt starts threads of its own.
  RemoveTemporaryNamesOnSignals();
  // The program takes no arguments, and Qt gets none either: "-reverse",
  // "-style" or "-platform" must not change the window.
  char name[] = "velmora";
  char* qtArgv[] = {argc > 0 && argv[0] ? argv[0] : name, nullptr};
  int qtArgc = 1;
  TApplication application(qtArgc, qtArgv);
  try {
    application.Initialize();
    application.SetTitle("Velmora");
    application.CreateForm<TForm1>();
    application.Run();
  } catch (...) {
    application.ShowException(std::current_exception());
  }
  return 0;
}
