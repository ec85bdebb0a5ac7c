#pragma once
// The settings store's timer: a delayed call on another thread, behind an interface so tests
// control time.
#include <chrono>
#include <functional>
#include <memory>

namespace kivora::settings {

// Runs a function once after a delay, on some other thread or loop. Injected so tests control time.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual void call_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

// A scheduler with one worker thread. Tasks still waiting at destruction are dropped.
class ThreadScheduler final : public Scheduler {
 public:
  ThreadScheduler();
  ~ThreadScheduler() override;
  void call_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace kivora::settings
