// onscreen_pad_gtk.cpp: the on-screen pad's window in GTK 4, a module the companion loads on
// demand. It shows what it is given and reports the pen and the buttons.
#include <gtk/gtk.h>

#include <algorithm>
#include <string>

#include "pad_window.h"

namespace companion {

namespace {

constexpr const char* kTitle = "Velsig signing pad";
// GTK's events come on its own connection, which the companion's wait does not watch. Served
// often: GTK merges the motion events it finds queued together, and a pen's corners would go.
constexpr std::uint32_t kPumpIntervalMs = 1;

struct Pad {
    const PadWindowEvents* events = nullptr;
    std::uint32_t ink = 0;
    double dragX = 0, dragY = 0;  // where the drag began, in pixels of the area
    GtkWidget* window = nullptr;
    GtkWidget* area = nullptr;
    GtkWidget* logo = nullptr;
} g_pad;

bool g_gtkUp = false;

std::string Utf8(const VlqxString& text) {
    static_assert(sizeof(VlqxChar) == sizeof(gunichar2), "UTF-16 text");
    gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(text.data()),
                                  static_cast<glong>(text.size()), nullptr, nullptr, nullptr);
    if (utf8 == nullptr) return std::string();
    std::string out(utf8);
    g_free(utf8);
    return out;
}

// The stylus gesture handles tools that report pressure; everything else comes as a drag.
bool FromStylus(GtkGesture* gesture) {
    GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(gesture));
    return event != nullptr && gdk_event_get_device_tool(event) != nullptr;
}

double EventPressure(GtkGesture* gesture) {
    GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(gesture));
    double pressure = 0;
    // A pointer with a pressure axis that stays 0 while its button is down (X's test pointer,
    // some touch screens) does not measure pressure.
    if (event != nullptr && gdk_event_get_axis(event, GDK_AXIS_PRESSURE, &pressure) && pressure > 0)
        return pressure;
    return 1.0;
}

void OnDragBegin(GtkGestureDrag* drag, double x, double y, gpointer) {
    if (FromStylus(GTK_GESTURE(drag))) return;
    g_pad.dragX = x;
    g_pad.dragY = y;
    g_pad.events->penDown(x, y, EventPressure(GTK_GESTURE(drag)));
}

void OnDragUpdate(GtkGestureDrag* drag, double dx, double dy, gpointer) {
    if (FromStylus(GTK_GESTURE(drag))) return;
    g_pad.events->penMove(g_pad.dragX + dx, g_pad.dragY + dy, EventPressure(GTK_GESTURE(drag)));
}

void OnDragEnd(GtkGestureDrag* drag, double, double, gpointer) {
    if (FromStylus(GTK_GESTURE(drag))) return;
    g_pad.events->penUp();
}

double StylusPressure(GtkGestureStylus* stylus) {
    double pressure = 0;
    return gtk_gesture_stylus_get_axis(stylus, GDK_AXIS_PRESSURE, &pressure) ? pressure : 1.0;
}

void OnStylusDown(GtkGestureStylus* stylus, double x, double y, gpointer) {
    g_pad.events->penDown(x, y, StylusPressure(stylus));
}

// Motion also comes while the pen hovers: only a stroke that has begun takes it.
void OnStylusMotion(GtkGestureStylus* stylus, double x, double y, gpointer) {
    g_pad.events->penMove(x, y, StylusPressure(stylus));
}

void OnStylusUp(GtkGestureStylus*, double, double, gpointer) { g_pad.events->penUp(); }

void Draw(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.55, 0.55, 0.55);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, 0.5, 0.5, width - 1, height - 1);
    cairo_stroke(cr);
    // A signing line a quarter above the bottom.
    cairo_move_to(cr, 16, height * 0.75 + 0.5);
    cairo_line_to(cr, width - 16, height * 0.75 + 0.5);
    cairo_stroke(cr);
    if (g_pad.events == nullptr) return;

    const std::uint32_t ink = g_pad.ink;
    cairo_set_source_rgb(cr, ((ink >> 16) & 0xFF) / 255.0, ((ink >> 8) & 0xFF) / 255.0,
                         (ink & 0xFF) / 255.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (const DrawSegment& s : g_pad.events->segments()) {
        cairo_set_line_width(cr, s.width);
        cairo_move_to(cr, s.x0, s.y0);
        cairo_line_to(cr, s.x1, s.y1);
        cairo_stroke(cr);
    }
}

gboolean OnCloseRequest(GtkWindow*, gpointer) {
    g_pad.events->press(PAD_CLOSE);
    return TRUE;
}

void OnOk(GtkButton*, gpointer) { g_pad.events->press(PAD_OK); }
void OnClear(GtkButton*, gpointer) { g_pad.events->press(PAD_CLEAR); }
void OnCancel(GtkButton*, gpointer) { g_pad.events->press(PAD_CANCEL); }

void Button(GtkFixed* fixed, const PadLayout& layout, const char* label, int index,
            GCallback handler) {
    GtkWidget* button = gtk_button_new_with_label(label);
    gtk_widget_set_size_request(button, PadLayout::kButtonWidth, PadLayout::kButtonHeight);
    gtk_fixed_put(fixed, button, layout.ButtonLeft(index), layout.ButtonsTop());
    g_signal_connect(button, "clicked", handler, nullptr);
}

bool Available() {
    static const bool available = g_gtkUp = gtk_init_check();
    return available;
}

void SetLogo(const VlqxString& logoPath) {
    if (g_pad.window == nullptr) return;
    GdkTexture* texture = nullptr;
    const std::string path = Utf8(logoPath);
    if (!path.empty()) {
        GError* error = nullptr;
        texture = gdk_texture_new_from_filename(path.c_str(), &error);
        if (error != nullptr) g_error_free(error);
    }
    gtk_picture_set_paintable(GTK_PICTURE(g_pad.logo),
                              texture != nullptr ? GDK_PAINTABLE(texture) : nullptr);
    if (texture != nullptr) g_object_unref(texture);
}

bool Open(const PadWindowSpec& request, const PadWindowEvents* events) {
    if (g_pad.window != nullptr || !Available()) return false;
    g_pad = Pad{};
    g_pad.events = events;
    g_pad.ink = request.inkColor;
    const PadLayout& layout = request.layout;

    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), kTitle);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), layout.ClientWidth(), layout.ClientHeight());
    GtkWidget* fixedWidget = gtk_fixed_new();
    GtkFixed* fixed = GTK_FIXED(fixedWidget);
    gtk_widget_set_size_request(fixedWidget, layout.ClientWidth(), layout.ClientHeight());
    gtk_window_set_child(GTK_WINDOW(window), fixedWidget);

    g_pad.logo = gtk_picture_new();
    gtk_picture_set_content_fit(GTK_PICTURE(g_pad.logo), GTK_CONTENT_FIT_CONTAIN);
    gtk_picture_set_can_shrink(GTK_PICTURE(g_pad.logo), TRUE);
    gtk_widget_set_size_request(g_pad.logo, PadLayout::kLogoWidth, PadLayout::kLogoHeight);
    gtk_fixed_put(fixed, g_pad.logo, PadLayout::kMargin, PadLayout::kMargin);

    GtkWidget* prompt = gtk_label_new(Utf8(request.prompt).c_str());
    gtk_label_set_xalign(GTK_LABEL(prompt), 0);
    gtk_label_set_wrap(GTK_LABEL(prompt), TRUE);
    gtk_widget_set_size_request(
        prompt, std::max(1, layout.ClientWidth() - layout.PromptLeft() - PadLayout::kMargin),
        PadLayout::kLogoHeight);
    gtk_fixed_put(fixed, prompt, layout.PromptLeft(), PadLayout::kMargin);

    g_pad.area = gtk_drawing_area_new();
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(g_pad.area), layout.areaWidth);
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(g_pad.area), layout.areaHeight);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(g_pad.area), Draw, nullptr, nullptr);
    gtk_fixed_put(fixed, g_pad.area, PadLayout::kMargin, PadLayout::kAreaTop);

    GtkGesture* stylus = gtk_gesture_stylus_new();
    g_signal_connect(stylus, "down", G_CALLBACK(OnStylusDown), nullptr);
    g_signal_connect(stylus, "motion", G_CALLBACK(OnStylusMotion), nullptr);
    g_signal_connect(stylus, "up", G_CALLBACK(OnStylusUp), nullptr);
    gtk_widget_add_controller(g_pad.area, GTK_EVENT_CONTROLLER(stylus));
    GtkGesture* drag = gtk_gesture_drag_new();
    g_signal_connect(drag, "drag-begin", G_CALLBACK(OnDragBegin), nullptr);
    g_signal_connect(drag, "drag-update", G_CALLBACK(OnDragUpdate), nullptr);
    g_signal_connect(drag, "drag-end", G_CALLBACK(OnDragEnd), nullptr);
    gtk_widget_add_controller(g_pad.area, GTK_EVENT_CONTROLLER(drag));

    Button(fixed, layout, "OK", 0, G_CALLBACK(OnOk));
    Button(fixed, layout, "Clear", 1, G_CALLBACK(OnClear));
    Button(fixed, layout, "Cancel", 2, G_CALLBACK(OnCancel));
    g_signal_connect(window, "close-request", G_CALLBACK(OnCloseRequest), nullptr);

    g_pad.window = window;
    SetLogo(request.logoPath);
    gtk_window_present(GTK_WINDOW(window));
    return true;
}

void Redraw() {
    if (g_pad.area != nullptr) gtk_widget_queue_draw(g_pad.area);
}

void Close() {
    if (g_pad.window == nullptr) return;
    GtkWidget* window = g_pad.window;
    g_pad = Pad{};
    gtk_window_destroy(GTK_WINDOW(window));
}

void Pump() {
    if (!g_gtkUp) return;
    // Everything that is ready, then back to the companion's channel.
    for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

const PadWindowOps kOps = {Available, Open, Redraw, SetLogo, Close, Pump, kPumpIntervalMs};

}  // namespace

}  // namespace companion

extern "C" __attribute__((visibility("default"))) const companion::PadWindowOps* VelsigPadWindow() {
    return &companion::kOps;
}
