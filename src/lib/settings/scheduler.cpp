/*
 * Runs delayed calls one after another on a single worker, which sleeps until the earliest is due.
 * Adding a call or stopping wakes it to look again.
 */
#include "lib/settings/scheduler.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace kivora::settings {

struct ThreadScheduler::State {
  std::mutex mu;
  std::condition_variable cv;
  // Ordered by due time; a multimap, so calls due at the same instant are all kept.
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> tasks;
  bool stop = false;
  std::thread worker;
};

ThreadScheduler::ThreadScheduler() : s_(std::make_unique<State>()) {
  s_->worker = std::thread([s = s_.get()] {
    std::unique_lock lk(s->mu);
    while (!s->stop) {
      if (s->tasks.empty()) {
        s->cv.wait(lk);
        continue;
      }
      const auto due = s->tasks.begin()->first;
      if (std::chrono::steady_clock::now() < due) {
        s->cv.wait_until(lk, due);
        continue;
      }
      auto fn = std::move(s->tasks.begin()->second);
      s->tasks.erase(s->tasks.begin());
      // Unlocked during the call, so `fn` may itself use call_after without a deadlock.
      lk.unlock();
      fn();
      lk.lock();
    }
  });
}

ThreadScheduler::~ThreadScheduler() {
  {
    std::lock_guard lk(s_->mu);
    s_->stop = true;
  }
  s_->cv.notify_all();
  // Waits out a call in progress, and keeps the State alive until the worker has left it.
  s_->worker.join();
}

void ThreadScheduler::call_after(std::chrono::milliseconds delay, std::function<void()> fn) {
  {
    std::lock_guard lk(s_->mu);
    s_->tasks.emplace(std::chrono::steady_clock::now() + delay, std::move(fn));
  }
  s_->cv.notify_all();
}

}  // namespace kivora::settings
