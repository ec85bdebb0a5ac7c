// Keeps changing the settings file until killed: the store's delayed writes plus explicit flushes,
// with values of changing size so a torn write would show.
#include <chrono>
#include <iostream>
#include <random>
#include <thread>

#include "lib/settings/settings_store.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  kivora::settings::ThreadScheduler scheduler;
  kivora::settings::Store store(argv[1], scheduler, nullptr, std::cerr);
  std::mt19937 rng(std::random_device{}());
  for (unsigned i = 0;; ++i) {
    store.put("kv_counter", std::to_string(i));
    store.put("kv_blob", std::string(rng() % 20000, static_cast<char>('a' + i % 26)));
    if (i % 3 == 0) store.flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 120));
  }
}
