#pragma once
// A few threads for blocking work (files, network, D-Bus, a question waiting for the user), so no
// caller ever starts a thread of its own. Threads start as work arrives, up to a limit, and stay
// until the pool closes. Closing drops the work that has not started, lets everything blocked in
// wait_until_closed() go on, and refuses new work; join() then waits for the threads.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kivora {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t max_threads);
  ~WorkerPool();  // closes and joins: the work still running must come to an end
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False once the pool is closed; the task is then dropped.
  bool post(std::function<void()> task);
  void close();
  bool closed() const;
  // For work that must not end before the program does (a restart that never answers).
  void wait_until_closed();
  // Nothing running, nothing waiting.
  bool idle() const;
  // After close(): waits for every thread. Once only.
  void join();

 private:
  void work();

  const std::size_t max_threads_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t waiting_threads_ = 0;
  std::size_t running_ = 0;
  bool closed_ = false;
};

}  // namespace kivora
