// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// velmora-cut: cuts pictures into strips from the command line, as the
// window's Clear Border and Cut Image do.
#include <unistd.h>

#include <QGuiApplication>
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/BatchCut.h"
#include "cli/CommandLine.h"
#include "cli/Progress.h"
#include "platform/graphics/Graphics.h"
#include "platform/system/TemporaryNames.h"

namespace {

bool IsMetafileName(const std::string& path) {
  const std::string extension = PictureExtension(path);
  return extension == "emf" || extension == "wmf";
}

}  // namespace

int main(int argc, char* argv[]) {
  // First, before Qt or libvips start threads of their own.
  RemoveTemporaryNamesOnSignals();
  const cli::CommandLine commandLine = cli::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  switch (commandLine.action) {
    case cli::CommandLine::Action::ShowHelp:
      std::cout << cli::HelpText();
      return std::cout.flush() ? 0 : 1;
    case cli::CommandLine::Action::ShowVersion:
      std::cout << cli::VersionText();
      return std::cout.flush() ? 0 : 1;
    case cli::CommandLine::Action::UsageError:
      std::cerr << "velmora-cut: " << commandLine.error << "\nTry 'velmora-cut --help' for more information.\n";
      return 2;
    case cli::CommandLine::Action::Cut:
      break;
  }

  // Metafiles are drawn with Qt's painter, whose fonts need a GUI
  // application, though never a display. Starting one takes time, so only a
  // batch with a metafile in it does. Qt sees none of our arguments, so that
  // it takes no picture name for one of its own options.
  std::unique_ptr<QGuiApplication> application;
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  if (std::any_of(commandLine.options.pictures.begin(), commandLine.options.pictures.end(), IsMetafileName)) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    application = std::make_unique<QGuiApplication>(qtArgc, qtArgv);
  }

  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  int status = cli::CutPictures(commandLine.options,
                                cli::BatchOutput{std::cout, std::cerr, terminal, terminal ? cli::TerminalColumns(STDERR_FILENO) : 80});
  if (!std::cout.flush()) {
    std::cerr << "velmora-cut: cannot write to standard output\n";
    status = 1;
  }
  return status;
}
