/*
 * Unpacks the first image of a built-in Brotli-compressed set into a pixbuf the caller owns; an
 * empty set or a failed decode gives nullptr, and later images are not tried.
 */
#include "lib/gtk/surface/icons.h"

#include <gio/gio.h>

#include <span>

#include "lib/gtk/host/gobject_ptr.h"
#include "lib/page/client_assets.h"

namespace kivora::gtk {
namespace {

GdkPixbuf* first_icon_of(std::span<const EmbeddedFile> files) {
  for (const auto& f : files) {
    auto png = brotli_decode(f.data, f.size, f.original_size);
    if (!png) return nullptr;
    // The stream frees its data with g_free, so it gets a GLib copy.
    GObjectPtr<GInputStream> in(g_memory_input_stream_new_from_data(g_memdup2(png->data(), png->size()),
                                                                    static_cast<gssize>(png->size()), g_free));
    return gdk_pixbuf_new_from_stream(in.get(), nullptr, nullptr);
  }
  return nullptr;
}

}  // namespace

GdkPixbuf* program_icon() { return first_icon_of(icon_files()); }
GdkPixbuf* attention_icon() { return first_icon_of(attention_icon_files()); }

}  // namespace kivora::gtk
