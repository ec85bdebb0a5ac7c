#pragma once
// Other programs the host hands work to: the desktop's default program for an address, and the
// system's tar for an update's package.
#include <filesystem>
#include <string>

namespace kivora::gtk {

// Hands an address to the desktop's default program for it. Throws std::runtime_error.
void launch_default_for_uri(const std::string& url);
// Unpacks a tar.gz package into the empty folder `into` with the system's tar. Throws.
void extract_tarball(const std::filesystem::path& package, const std::filesystem::path& into);

}  // namespace kivora::gtk
