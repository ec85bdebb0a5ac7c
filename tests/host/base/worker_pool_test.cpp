#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "lib/base/worker_pool.h"

namespace kivora {
namespace {
using namespace std::chrono_literals;

TEST(WorkerPool, RunsBlockedWorkSideBySideUpToItsLimit) {
  WorkerPool pool(2);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> started{0}, done{0};
  for (int i = 0; i < 3; ++i)
    pool.post([&, released] {
      ++started;
      released.wait();
      ++done;
    });
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (started < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(started, 2) << "two threads at most; the third task waits";
  EXPECT_FALSE(pool.idle());
  release.set_value();
  while (!pool.idle() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(done, 3);
}

TEST(WorkerPool, ClosingDropsWhatWaitsReleasesTheWaitersAndRefusesNewWork) {
  WorkerPool pool(1);
  std::promise<void> in_first;
  std::atomic<bool> second_ran{false};
  auto dropped_holder = std::make_shared<int>(0);
  std::weak_ptr<int> dropped = dropped_holder;
  pool.post([&] {
    in_first.set_value();
    pool.wait_until_closed();  // as a restart that never answers
  });
  pool.post([&, held = std::move(dropped_holder)] { second_ran = true; });
  in_first.get_future().wait();
  pool.close();
  EXPECT_TRUE(dropped.expired()) << "a dropped task's captures are freed at once";
  EXPECT_FALSE(pool.post([&] { second_ran = true; }));
  pool.join();  // the waiter went on, so this returns
  EXPECT_FALSE(second_ran);
  EXPECT_TRUE(pool.idle());
}

TEST(WorkerPool, ATaskThatThrowsLeavesThePoolWorking) {
  WorkerPool pool(1);
  pool.post([] { throw std::runtime_error("x"); });
  std::promise<void> ran;
  pool.post([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace kivora
