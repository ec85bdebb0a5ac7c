#pragma once
// The program's icons, decoded from the images built into the program.
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace kivora::gtk {

// The program icon as a 32 × 32 RGBA image (a new reference); nullptr when it cannot be decoded.
GdkPixbuf* program_icon();
// The same with the red attention mark.
GdkPixbuf* attention_icon();

}  // namespace kivora::gtk
