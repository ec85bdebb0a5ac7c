#pragma once
// Other programs the host hands work to: the desktop's default program for an address, and the
// system's tar for an update's package.
#include <filesystem>
#include <string>

#include "lib/gtk/host/gobject_ptr.h"

namespace kivora::gtk {

// Without the GPU, WebKit need not set up its GPU path at all (an EGL display in the program and
// in every web process, a good third of a cold start): the program turns it off for its own
// WebKit unless the desktop's environment says otherwise. Call first, before any thread starts.
void leave_out_webkit_gpu_path(bool accelerated);
// The environment for a program the host starts, and for its next image: the desktop's, without
// what the program set for itself.
GStrvPtr environment_for_programs();

// Hands an address to the desktop's default program for it. Throws std::runtime_error.
void launch_default_for_uri(const std::string& url);
// Unpacks a tar.gz package into the empty folder `into` with the system's tar. Throws.
void extract_tarball(const std::filesystem::path& package, const std::filesystem::path& into);

}  // namespace kivora::gtk
