/*
 * Runs posted tasks on threads that share one queue, one mutex and one condition variable. post()
 * queues a task and may add a thread; each thread loops in work(), which releases the mutex while
 * a task runs. close() has to come before join(), since a thread leaves its loop only once closed_
 * is set.
 */
#include "lib/base/worker_pool.h"

namespace kivora {

WorkerPool::WorkerPool(std::size_t max_threads) : max_threads_(max_threads ? max_threads : 1) {}

WorkerPool::~WorkerPool() {
  close();
  join();
}

bool WorkerPool::post(std::function<void()> task) {
  std::lock_guard lk(mu_);
  if (closed_) return false;
  queue_.push_back(std::move(task));
  // One waiting thread and two queued tasks (1 < 2) start another thread.
  if (waiting_threads_ < queue_.size() && threads_.size() < max_threads_) threads_.emplace_back([this] { work(); });
  wake_.notify_one();
  return true;
}

void WorkerPool::work() {
  std::unique_lock lk(mu_);
  for (;;) {
    ++waiting_threads_;
    wake_.wait(lk, [this] { return closed_ || !queue_.empty(); });
    --waiting_threads_;
    if (closed_) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lk.unlock();
    try {
      task();
    } catch (...) {
      // A task answers for its own failures; one that throws anyway must not end the program.
    }
    task = nullptr;  // what it holds goes before the pool counts it done
    lk.lock();
    --running_;
    wake_.notify_all();
  }
}

void WorkerPool::close() {
  // Declared outside the locked block, so the dropped tasks are destroyed after the mutex is
  // released and their destructors may use the pool.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lk(mu_);
    closed_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
}

bool WorkerPool::closed() const {
  std::lock_guard lk(mu_);
  return closed_;
}

void WorkerPool::wait_until_closed() {
  std::unique_lock lk(mu_);
  wake_.wait(lk, [this] { return closed_; });
}

bool WorkerPool::idle() const {
  std::lock_guard lk(mu_);
  return running_ == 0 && queue_.empty();
}

void WorkerPool::join() {
  // Joined without the mutex, which work() needs to finish.
  std::vector<std::thread> threads;
  {
    std::lock_guard lk(mu_);
    threads.swap(threads_);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

}  // namespace kivora
