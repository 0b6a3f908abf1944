// onscreen_pad_gtk.h: the parts of the GTK pad's module, which links GTK and nothing of the
// companion's: what it needs comes in the window's request and events.
#pragma once

#include <gtk/gtk.h>

#include "pad_window.h"

namespace companion {

/// Reports the pen and the mouse on the area to the events, until the area is destroyed.
void GtkPadAttachInput(GtkWidget* area, const PadWindowEvents* events);

}  // namespace companion
