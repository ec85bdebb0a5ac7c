#pragma once
// Session tokens in the desktop's Secret Service (libsecret). Calls block: keep them off the UI thread.
#include <string>

#include "lib/settings/settings_store.h"

namespace kivora::gtk {

class LibsecretBackend final : public settings::SecretBackend {
 public:
  explicit LibsecretBackend(std::string app_id);
  Result lookup(const std::string& key, std::string& value) override;
  Result store(const std::string& key, const std::string& value) override;
  Result remove(const std::string& key) override;

 private:
  std::string app_id_;
  std::string schema_name_;
};

}  // namespace kivora::gtk
