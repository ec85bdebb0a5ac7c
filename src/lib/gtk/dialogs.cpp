#include "lib/gtk/dialogs.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <future>
#include <memory>

#include "lib/gtk/host.h"
#include "lib/gtk/test_hooks.h"
#include "lib/gtk/ui_thread.h"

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

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* p = static_cast<Pending*>(data);
  test_hook_line(std::string("dialog-answer ") + (response == GTK_RESPONSE_ACCEPT ? "yes" : "no"));
  p->answer(response == GTK_RESPONSE_ACCEPT);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void free_pending(gpointer data, GClosure*) { delete static_cast<Pending*>(data); }

}  // namespace

void ask(const Question& question, std::function<void(bool)> answered) {
  Host& h = host();
  if (h.workers.closed()) {
    answered(false);  // the program is ending: nothing new is asked
    return;
  }
  GtkWindow* parent = h.window ? GTK_WINDOW(h.window) : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), h.config.product_name.c_str());
  if (question.cancel) gtk_dialog_add_button(GTK_DIALOG(dialog), "Abbrechen", GTK_RESPONSE_CANCEL);
  GtkWidget* yes = gtk_dialog_add_button(GTK_DIALOG(dialog), question.yes.c_str(), GTK_RESPONSE_ACCEPT);
  if (question.destructive) gtk_style_context_add_class(gtk_widget_get_style_context(yes), "destructive-action");
  const gint default_response = question.cancel ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT;
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), default_response);
  // The handler owns the question: it goes with the dialog, answered or not.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(answered), dialog},
                        free_pending, GConnectFlags(0));
  h.open_questions.push_back(dialog);
  gtk_widget_show_all(dialog);
  // The default button has the focus: Enter is "Abbrechen" wherever there is a choice.
  if (GtkWidget* focused = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), default_response))
    gtk_widget_grab_focus(focused);
  std::string one_line = question.text;
  std::replace(one_line.begin(), one_line.end(), '\n', ' ');
  test_hook_line("dialog " + one_line);
}

bool ask_and_wait(const Question& question) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto future = answer->get_future();
  run_on_ui_thread([question, answer] { ask(question, [answer](bool yes) { answer->set_value(yes); }); });
  return future.get();
}

void close_open_questions() {
  // Each destroy takes the dialog out of the list.
  while (!host().open_questions.empty()) gtk_widget_destroy(host().open_questions.back());
}

}  // namespace kivora::gtk
