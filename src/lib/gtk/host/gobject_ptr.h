#pragma once
// Owners for GLib references and buffers: each holds one reference (or allocation) and gives it
// back when it goes out of scope, so no path through the glue can leak or release twice.
//   GObjectPtr<WebKitSettings> settings(webkit_settings_new());      // takes a new reference
//   GObjectPtr<GDBusConnection> bus = ref(existing);                 // adds one
#include <gio/gio.h>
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
using GDirPtr = std::unique_ptr<GDir, Releaser<g_dir_close>>;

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

// Owners of the ids GLib hands out for what goes on until it is taken back: a source (a timer, an
// idle call), a name owned or watched on the bus. Each takes its id back when it is replaced or
// goes; `forget()` for a source that ended by itself (its callback returned G_SOURCE_REMOVE).
template <void (*Release)(guint)>
class GId {
 public:
  GId() = default;
  explicit GId(guint id) : id_(id) {}
  GId(const GId&) = delete;
  GId& operator=(const GId&) = delete;
  ~GId() { reset(); }
  void reset(guint id = 0) {
    if (id_) Release(id_);
    id_ = id;
  }
  void forget() { id_ = 0; }
  guint get() const { return id_; }
  explicit operator bool() const { return id_ != 0; }

 private:
  guint id_ = 0;
};

inline void remove_source(guint id) { g_source_remove(id); }
using SourceId = GId<remove_source>;
using BusNameId = GId<g_bus_unown_name>;
using BusWatchId = GId<g_bus_unwatch_name>;

// An object registered on a bus connection, unregistered when it goes (before the connection).
class RegisteredObject {
 public:
  RegisteredObject() = default;
  RegisteredObject(const RegisteredObject&) = delete;
  RegisteredObject& operator=(const RegisteredObject&) = delete;
  ~RegisteredObject() { reset(); }
  void reset(GDBusConnection* bus = nullptr, guint id = 0) {
    if (bus_ && id_) g_dbus_connection_unregister_object(bus_, id_);
    bus_ = bus;
    id_ = id;
  }
  explicit operator bool() const { return id_ != 0; }

 private:
  GDBusConnection* bus_ = nullptr;
  guint id_ = 0;
};

// Connects `handler` to `signal` of `object`, `data` its last argument: the handler keeps its own
// type up to here (a plain function or a lambda without captures, its first parameter the
// object), and the one cast GLib needs for any handler is made here. The handler id is returned.
template <typename Object, typename Ret, typename First, typename... Rest>
gulong connect_signal(Object* object, const char* signal, Ret (*handler)(First*, Rest...), gpointer data = nullptr,
                      GClosureNotify destroy = nullptr) {
  return g_signal_connect_data(object, signal, reinterpret_cast<GCallback>(handler), data, destroy, GConnectFlags(0));
}

// A new owner of one more reference to `object`.
template <typename T>
GObjectPtr<T> ref(T* object) {
  return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

}  // namespace kivora::gtk
