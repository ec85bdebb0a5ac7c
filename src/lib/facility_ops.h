#pragma once
// The host operations the page may call, built over the facilities. Each takes the call's JSON
// arguments and gives a JSON result, or throws OpError with the text the page's promise rejects
// with. They run on worker threads and may overlap.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/settings_store.h"
#include "lib/update_install.h"

namespace kivora::ops {

using Op = std::function<nlohmann::json(const nlohmann::json& args)>;

struct OpError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Facilities {
  settings::Store* settings = nullptr;

  // Hands an allowed address to the desktop's default handler; throws std::runtime_error.
  std::function<void(const std::string& url)> open_uri;

  std::filesystem::path autostart_entry;
  std::string product_name;
  std::function<std::string()> autostart_program;  // the stable path launchers use

  std::string update_url, current_version, update_public_key;
  // GET of a small document (the manifest); throws std::runtime_error.
  std::function<std::string(const std::string& url)> http_get;
  // Streams `url` into the file `to`, reporting through `progress`; throws std::runtime_error.
  std::function<void(const std::string& url, const std::filesystem::path& to, update::Progress& progress)> download;
  update::Extract extract;
  std::function<std::optional<std::filesystem::path>()> install_root;

  // Sends a host event to the page without waiting.
  std::function<void(const std::string& event, const nlohmann::json& payload)> emit;
  // Ends the loop, writes settings, releases the single-instance name and starts `program` (the
  // running program when empty). Does not return on success; throws on failure.
  std::function<void(const std::optional<std::filesystem::path>& program)> relaunch;
};

// Operation name → operation: settings_*, open_external, update_*, autostart_*.
std::map<std::string, Op> make_ops(Facilities& f);

}  // namespace kivora::ops
