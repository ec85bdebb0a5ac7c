// The settings file may have been edited or damaged outside the program.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/settings/settings_store.h"

namespace {
// Drops the callbacks, so work the store puts off never runs and the test rests on its explicit
// flush().
struct NoTimer : kivora::settings::Scheduler {
  void call_after(std::chrono::milliseconds, std::function<void()>) override {}
};
const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kivora-fuzz-XXXXXX").string();
    // mkdtemp overwrites the six X in place, so tmpl holds the real folder name only after this
    // call.
    if (!::mkdtemp(tmpl.data())) std::abort();
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder(), ec);
    });
    return std::filesystem::path(tmpl);
  }();
  return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto dir = folder() / "app";
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir);
  const auto file = dir / "kivora.json";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  NoTimer timer;
  std::ostringstream log;
  kivora::settings::Store store(file, timer, nullptr, log);
  const bool kept = store.get("kv_access_token").exists;
  // A file set aside is owner-only and carries no token value it could be read for.
  if (const auto aside = store.set_aside(); aside && std::filesystem::is_regular_file(*aside)) {
    using std::filesystem::perms;
    if ((std::filesystem::status(*aside).permissions() & (perms::group_all | perms::others_all)) != perms::none) std::abort();
    std::ifstream in(*aside, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str() != kivora::settings::without_tokens(text.str())) std::abort();
  }
  store.put("kv_tour_seen", "1");
  if (!store.flush()) std::abort();
  // Whatever the file held, the store now reads back what it wrote, plus what was there before.
  kivora::settings::Store again(file, timer, nullptr, log);
  if (again.get("kv_tour_seen").value != "1") std::abort();
  if (again.get("kv_access_token").exists != kept) std::abort();
  return 0;
}
