#pragma once
// The program's own questions as native dialogs over the main window: titled "Kivora", modal,
// German buttons, and "Abbrechen" the default, so that Enter never says yes to what cannot be
// undone; Escape and closing the dialog are "no".
#include <functional>
#include <string>

namespace kivora::gtk {

struct Question {
  std::string text;
  std::string yes = "OK";    // the button that says yes: the action's own name where it has one
  bool destructive = false;  // drawn as a destructive action
  bool cancel = true;        // false: a message with its one button (an alert)
};

// UI thread: shows the question, or queues it behind the one on screen (a few at most; beyond
// that it is answered "no" at once). `answered` runs once, with true only for the yes button. The
// texts are cleaned and capped as notifications are.
void ask(const Question& question, std::function<void(bool yes)> answered);

// Closes every question still open, each answered "no". UI thread.
void close_open_questions();

}  // namespace kivora::gtk
