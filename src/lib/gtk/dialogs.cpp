#include "lib/gtk/dialogs.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <future>
#include <memory>

#include "lib/gtk/host.h"

namespace kivora::gtk {
namespace {

struct Pending {
  std::function<void(bool)> answered;
};

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  test_hook_line(std::string("dialog-answer ") + (response == GTK_RESPONSE_ACCEPT ? "yes" : "no"));
  p->answered(response == GTK_RESPONSE_ACCEPT);
}

}  // namespace

void ask(const Question& question, std::function<void(bool)> answered) {
  GtkWindow* parent = host().window ? GTK_WINDOW(host().window) : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), host().config.product_name.c_str());
  if (question.cancel) gtk_dialog_add_button(GTK_DIALOG(dialog), "Abbrechen", GTK_RESPONSE_CANCEL);
  GtkWidget* yes = gtk_dialog_add_button(GTK_DIALOG(dialog), question.yes.c_str(), GTK_RESPONSE_ACCEPT);
  if (question.destructive) gtk_style_context_add_class(gtk_widget_get_style_context(yes), "destructive-action");
  const gint default_response = question.cancel ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_ACCEPT;
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), default_response);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(answered)});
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

}  // namespace kivora::gtk
