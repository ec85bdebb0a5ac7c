#include "lib/gtk/window/dialogs.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>

#include "lib/base/text.h"
#include "lib/gtk/host/host.h"
#include "lib/gtk/host/test_hooks.h"
#include "lib/gtk/host/ui_thread.h"

namespace kivora::gtk {
namespace {

// One open question. It answers exactly once: with the button chosen, or "no" when the dialog
// goes without an answer (its window closed, the program ending).
struct Pending {
  std::function<void(bool)> answered;
  GtkWidget* dialog = nullptr;

  void answer(bool yes) {
    if (!answered) return;
    auto fn = std::move(answered);
    answered = nullptr;
    fn(yes);
  }
  ~Pending() {
    auto& open = host().open_questions;
    open.erase(std::remove(open.begin(), open.end(), dialog), open.end());
    answer(false);
  }
};

// At most one question is on screen; a few more wait behind it. A page that asks without end gets
// "no" beyond that, so it can neither pile dialogs onto the screen nor keep one for ever.
constexpr std::size_t kMaxWaiting = 4;
// What a question shows comes partly from mail (senders, subjects) and from the page's engine
// (alert() of any length): cleaned as notifications are, and short enough to fit on a screen.
constexpr std::size_t kMaxQuestionChars = 600;
constexpr std::size_t kMaxButtonChars = 40;

struct Queued {
  Question question;
  std::function<void(bool)> answered;
};

std::deque<Queued>& waiting() {
  static auto* q = new std::deque<Queued>;  // UI thread only; never destroyed
  return *q;
}

void show(const Question& question, std::function<void(bool)> answered);

void show_next() {
  if (!host().open_questions.empty() || waiting().empty()) return;
  Queued next = std::move(waiting().front());
  waiting().pop_front();
  show(next.question, std::move(next.answered));
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  test_hook_line(std::string("dialog-answer ") + (response == GTK_RESPONSE_ACCEPT ? "yes" : "no"));
  p->answer(response == GTK_RESPONSE_ACCEPT);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void free_pending(gpointer data, GClosure*) {
  delete static_cast<Pending*>(data);
  // The next question comes up once this one's dialog is gone.
  post_to_ui(show_next);
}

// Long words break too: a text without spaces must not make the dialog wider than the screen.
void wrap_anywhere(GtkWidget* widget, gpointer) {
  if (GTK_IS_LABEL(widget)) gtk_label_set_line_wrap_mode(GTK_LABEL(widget), PANGO_WRAP_WORD_CHAR);
}

void show(const Question& question, std::function<void(bool)> answered) {
  Host& h = host();
  if (h.workers.closed()) {
    answered(false);  // the program is ending: nothing new is asked
    return;
  }
  const std::string text = text::displayable(question.text, kMaxQuestionChars, true);
  const std::string yes_label = text::displayable(question.yes, kMaxButtonChars, false);
  GtkWindow* parent = h.window ? GTK_WINDOW(h.window) : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), h.config.product_name.c_str());
  // A screen reader reads the alert by this name; GTK's own would be the English "Question".
  atk_object_set_name(gtk_widget_get_accessible(dialog), h.config.product_name.c_str());
  gtk_container_foreach(GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), wrap_anywhere,
                        nullptr);
  if (question.cancel) gtk_dialog_add_button(GTK_DIALOG(dialog), "Abbrechen", GTK_RESPONSE_CANCEL);
  GtkWidget* yes = gtk_dialog_add_button(GTK_DIALOG(dialog), yes_label.c_str(), GTK_RESPONSE_ACCEPT);
  // The label is the page's word: an underscore in it is a character, not a mnemonic.
  gtk_button_set_use_underline(GTK_BUTTON(yes), FALSE);
  if (question.destructive) gtk_style_context_add_class(gtk_widget_get_style_context(yes), "destructive-action");
  const gint default_response = question.cancel ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT;
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), default_response);
  // The handler owns the question: it goes with the dialog, answered or not.
  connect_signal(dialog, "response", on_response, new Pending{std::move(answered), dialog}, free_pending);
  h.open_questions.push_back(dialog);
  gtk_widget_show_all(dialog);
  // The default button has the focus: Enter is "Abbrechen" wherever there is a choice.
  if (GtkWidget* focused = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), default_response))
    gtk_widget_grab_focus(focused);
  std::string one_line = text;
  std::replace(one_line.begin(), one_line.end(), '\n', ' ');
  test_hook_line("dialog " + one_line);
}

}  // namespace

void ask(const Question& question, std::function<void(bool)> answered) {
  if (host().open_questions.empty() && waiting().empty()) return show(question, std::move(answered));
  if (waiting().size() >= kMaxWaiting || host().workers.closed()) {
    std::fprintf(stderr, "kivora: too many questions at once; one more is answered \"no\"\n");
    test_hook_line("dialog-refused");
    answered(false);
    return;
  }
  waiting().push_back({question, std::move(answered)});
}

void close_open_questions() {
  // What waits is answered first, so that no closed question brings the next one up.
  auto queued = std::move(waiting());
  waiting().clear();
  for (auto& q : queued) q.answered(false);
  // Each destroy takes the dialog out of the list.
  while (!host().open_questions.empty()) gtk_widget_destroy(host().open_questions.back());
}

}  // namespace kivora::gtk
