// SPDX-FileCopyrightText: 2026-2027 The Velmora developers
// SPDX-License-Identifier: MIT

// The application object, the window base class and the busy mouse pointer.
#pragma once

#include <QApplication>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/widgets/FormDescription.h"

using TDropFilesEvent = std::function<void(QObject* sender, const std::vector<std::string>& files)>;

// A window built from a form description. Its controls are its children,
// named as in the description, and are destroyed with it.
class TForm : public QWidget {
 public:
  explicit TForm(const FormDescription& description);

  // Files dragged from another program and dropped anywhere on the window,
  // by their names; only drags of files on this machine are taken.
  TDropFilesEvent OnDropFiles;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

  // Points field at the control of that name; fails when there is none of
  // that class, so that the description and the fields cannot drift apart.
  template <class T>
  void FindControl(const char* name, T*& field) {
    field = dynamic_cast<T*>(FindComponent(name));
    if (!field) ThrowMissingControl(name);
  }

 private:
  QObject* FindComponent(const char* name) const;
  [[noreturn]] void ThrowMissingControl(const char* name) const;
};

class TApplication {
 public:
  TApplication(int& argc, char** argv);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  void Initialize();
  // Names the program to the desktop and is the error box's caption.
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title) { title_ = title; }

  // The first form created is the main window: closing it ends Run.
  template <class T>
  T& CreateForm() {
    auto form = std::make_unique<T>();
    T& created = *form;
    forms_.push_back(std::move(form));
    return created;
  }
  TForm* MainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }

  // Shows the main window and runs the message loop until it closes.
  void Run();

  // The error box: modal, with the error's message and the title.
  void ShowException(const std::exception& error);
  void ShowException(std::exception_ptr error);
  // A modal box with the text and caption, one OK button and no icon.
  void MessageBox(const std::string& text, const std::string& caption);

 private:
  static int& BeforeQt(int& argc);

  QApplication qt_;
  std::string title_;
  std::vector<std::unique_ptr<TForm>> forms_;
};

// The one application object, while it exists.
extern TApplication* Application;

// Runs an event handler on behalf of Qt: an error it raises is shown in the
// application's error box and never reaches Qt's event loop.
void RunEventHandler(const std::function<void()>& handler);

// The error box's text: the message, with a full stop added when its last
// byte sorts after "." (after a letter or a digit, not after ".", ")", "!").
std::string ErrorBoxText(const std::string& message);

// Shows the busy mouse pointer for its lifetime.
class TBusyCursor {
 public:
  TBusyCursor();
  ~TBusyCursor();
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};
