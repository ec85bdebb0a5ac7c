/*
 * Moves closures to the UI thread through GLib's default main context, and away from it through
 * the host's worker pool. Shutdown closes the pool, keeps dispatching the context while workers
 * finish, and joins them once idle.
 */
#include "lib/gtk/host/ui_thread.h"

#include <glib.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "lib/gtk/host/host.h"

namespace kivora::gtk {
namespace {

using Closure = std::function<void()>;

gboolean run_closure(gpointer data) {
  (*static_cast<Closure*>(data))();
  return G_SOURCE_REMOVE;
}

void free_closure(gpointer data) { delete static_cast<Closure*>(data); }

}  // namespace

void post_to_ui(std::function<void()> fn) {
  // The source owns the closure: it is freed whether it ran or not.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_closure, new Closure(std::move(fn)), free_closure);
}

void run_on_ui_thread(std::function<void()> fn) {
  // Queueing and then waiting here would block the very thread that has to run fn.
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  post_to_ui([fn = std::move(fn), done] {
    try {
      fn();
      done->set_value();
    } catch (...) {
      // Carries an exception to the waiting caller; it must not unwind through GLib's C frames.
      done->set_exception(std::current_exception());
    }
  });
  finished.get();
}

void run_after(unsigned ms, std::function<void()> fn) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run_closure, new Closure(std::move(fn)), free_closure);
}

void run_in_background(std::function<void()> fn) { host().workers.post(std::move(fn)); }

void wait_for_program_end() { host().workers.wait_until_closed(); }

void end_background_work(unsigned limit_ms) {
  WorkerPool& workers = host().workers;
  workers.close();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!workers.idle()) {
    if (std::chrono::steady_clock::now() >= deadline) return;
    // A worker may be blocked in run_on_ui_thread(); unless its closure runs here, that worker
    // cannot finish.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  workers.join();
}

}  // namespace kivora::gtk
