#pragma once
// The UI thread and the workers: the one way work moves between them.
#include <functional>

namespace kivora::gtk {

// Runs `fn` on the UI thread's loop; from the UI thread itself it runs at once. Callable from any
// thread. After the loop has ended it runs only while end_background_work() waits.
void post_to_ui(std::function<void()> fn);
// The same, and waits until it has run.
void run_on_ui_thread(std::function<void()> fn);
// Runs `fn` on the UI thread after `ms` milliseconds.
void run_after(unsigned ms, std::function<void()> fn);

// Runs blocking work (files, network, D-Bus, a question to the user) on the host's workers; the
// UI thread never waits for it. Dropped once the program is ending.
void run_in_background(std::function<void()> fn);
// Blocks a worker until the program ends (work that never answers, such as a restart).
void wait_for_program_end();
// At the end of the program, on the UI thread: drops the work not yet started, lets waiters go
// on, and waits up to `limit_ms` for the running work, handling its calls to the UI thread
// meanwhile. Work still running after that (a download on a dead connection) is left to the
// process's end.
void end_background_work(unsigned limit_ms);

}  // namespace kivora::gtk
