#pragma once
// Owners for GLib references and buffers: each holds one reference (or allocation) and gives it
// back when it goes out of scope, so no path through the glue can leak or release twice.
//   GObjectPtr<WebKitSettings> settings(webkit_settings_new());      // takes a new reference
//   GObjectPtr<GDBusConnection> bus = ref(existing);                 // adds one
#include <glib-object.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace kivora::gtk {

template <auto Release>
struct Releaser {
  template <typename T>
  void operator()(T* p) const {
    if (p) Release(p);
  }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, Releaser<g_object_unref>>;
using GBytesPtr = std::unique_ptr<GBytes, Releaser<g_bytes_unref>>;
using GVariantPtr = std::unique_ptr<GVariant, Releaser<g_variant_unref>>;
using GCharPtr = std::unique_ptr<gchar, Releaser<g_free>>;
using GErrorPtr = std::unique_ptr<GError, Releaser<g_error_free>>;
using GStrvPtr = std::unique_ptr<gchar*, Releaser<g_strfreev>>;

// The error out-parameter of a GLib call that fails with an exception: `&e.error` for the call,
// `e.raise(what)` throws what failed with GLib's own message. Every GError goes through GErrorPtr.
struct GErrorOut {
  GError* error = nullptr;
  GErrorOut() = default;
  GErrorOut(const GErrorOut&) = delete;
  GErrorOut& operator=(const GErrorOut&) = delete;
  ~GErrorOut() { GErrorPtr(std::exchange(error, nullptr)); }
  [[noreturn]] void raise(const std::string& what) {
    GErrorPtr owned(std::exchange(error, nullptr));
    throw std::runtime_error(owned ? what + ": " + owned->message : what);
  }
};

// A new owner of one more reference to `object`.
template <typename T>
GObjectPtr<T> ref(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

}  // namespace kivora::gtk
