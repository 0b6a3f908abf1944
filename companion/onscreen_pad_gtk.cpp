// onscreen_pad_gtk.cpp: the on-screen pad as a GTK 4 window, served from the companion's loop.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <string>

#include "onscreen_pad.h"
#include "result/text_convert.h"

namespace companion {

namespace {

constexpr const char* kTitle = "Velsig signing pad";

struct Pad {
    bool open = false;
    PadInk pen;
    double dragX = 0, dragY = 0;  // where the drag began, in pixels of the area
    std::uint32_t ink = 0;
    int inkWidth = 1;
    PadLayout layout;
    GtkWidget* window = nullptr;
    GtkWidget* area = nullptr;
    GtkWidget* logo = nullptr;
} g_pad;

std::string Utf8(const VlqxString& text) {
    try {
        return Utf16ToUtf8(text);
    } catch (const std::exception&) {
        return std::string();
    }
}

void AddPoint(double x, double y, double pressure) {
    InkAddPoint(&g_pad.pen, x, y, pressure);
    gtk_widget_queue_draw(g_pad.area);
}

void BeginStroke(double x, double y, double pressure) {
    InkBeginStroke(&g_pad.pen, x, y, pressure);
    gtk_widget_queue_draw(g_pad.area);
}

void EndStroke() { InkEndStroke(&g_pad.pen); }

void Finish(std::int32_t code) {
    if (!g_pad.open) return;
    g_pad.open = false;
    InkFinish(&g_pad.pen, code);
    GtkWidget* window = g_pad.window;
    g_pad.window = g_pad.area = g_pad.logo = nullptr;
    gtk_window_destroy(GTK_WINDOW(window));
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
    BeginStroke(x, y, EventPressure(GTK_GESTURE(drag)));
}

void OnDragUpdate(GtkGestureDrag* drag, double dx, double dy, gpointer) {
    if (FromStylus(GTK_GESTURE(drag))) return;
    AddPoint(g_pad.dragX + dx, g_pad.dragY + dy, EventPressure(GTK_GESTURE(drag)));
}

void OnDragEnd(GtkGestureDrag* drag, double, double, gpointer) {
    if (FromStylus(GTK_GESTURE(drag))) return;
    EndStroke();
}

double StylusPressure(GtkGestureStylus* stylus) {
    double pressure = 0;
    return gtk_gesture_stylus_get_axis(stylus, GDK_AXIS_PRESSURE, &pressure) ? pressure : 1.0;
}

void OnStylusDown(GtkGestureStylus* stylus, double x, double y, gpointer) {
    BeginStroke(x, y, StylusPressure(stylus));
}

void OnStylusMotion(GtkGestureStylus* stylus, double x, double y, gpointer) {
    // Motion also comes while the pen hovers: only a stroke that has begun takes it.
    if (g_pad.pen.inStroke) AddPoint(x, y, StylusPressure(stylus));
}

void OnStylusUp(GtkGestureStylus*, double, double, gpointer) { EndStroke(); }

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

    const std::uint32_t ink = g_pad.ink;
    // The window shows opaque ink even for a translucent colour, so that it can be seen.
    cairo_set_source_rgb(cr, ((ink >> 16) & 0xFF) / 255.0, ((ink >> 8) & 0xFF) / 255.0,
                         (ink & 0xFF) / 255.0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    const double toArea = 1.0 / g_pad.pen.scaleX;
    for (const Stroke& stroke : g_pad.pen.strokes) {
        for (std::size_t i = 0; i < stroke.size(); ++i) {
            const PenSample& a = stroke[i > 0 ? i - 1 : 0];
            const PenSample& b = stroke[i];
            const double pressure = (a.pressure + b.pressure) / 2;
            if (pressure <= 0) continue;
            cairo_set_line_width(cr,
                                 std::max(1.0, g_pad.inkWidth * (0.3 + 0.7 * pressure) * toArea));
            cairo_move_to(cr, a.x / g_pad.pen.scaleX, a.y / g_pad.pen.scaleY);
            cairo_line_to(cr, b.x / g_pad.pen.scaleX, b.y / g_pad.pen.scaleY);
            cairo_stroke(cr);
        }
    }
}

gboolean OnCloseRequest(GtkWindow*, gpointer) {
    Finish(SIGN_CANCELLED);
    return TRUE;
}

void OnOk(GtkButton*, gpointer) { Finish(g_pad.pen.strokes.empty() ? SIGN_NOTHING : SIGN_OK); }

void OnClear(GtkButton*, gpointer) {
    InkClear(&g_pad.pen);
    gtk_widget_queue_draw(g_pad.area);
}

void OnCancel(GtkButton*, gpointer) { Finish(SIGN_CANCELLED); }

GtkWidget* Button(GtkFixed* fixed, const char* label, int index, GCallback handler) {
    GtkWidget* button = gtk_button_new_with_label(label);
    gtk_widget_set_size_request(button, PadLayout::kButtonWidth, PadLayout::kButtonHeight);
    gtk_fixed_put(fixed, button, g_pad.layout.ButtonLeft(index), g_pad.layout.ButtonsTop());
    g_signal_connect(button, "clicked", handler, nullptr);
    return button;
}

}  // namespace

// Set once GTK is up; companions of other pads never start it.
bool g_gtkUp = false;

bool OnScreenPadAvailable() {
    static const bool available = g_gtkUp = gtk_init_check();
    return available;
}

bool OnScreenPadOpen(const SignParamBlock& block, const VlqxString& logoPath) {
    if (g_pad.open || !OnScreenPadAvailable()) return false;
    g_pad = Pad{};
    g_pad.layout = LayoutFor(block.width, block.height);
    g_pad.ink = block.inkColor;
    g_pad.inkWidth = block.inkWidth;

    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), kTitle);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), g_pad.layout.ClientWidth(),
                                g_pad.layout.ClientHeight());
    GtkWidget* fixedWidget = gtk_fixed_new();
    GtkFixed* fixed = GTK_FIXED(fixedWidget);
    gtk_widget_set_size_request(fixedWidget, g_pad.layout.ClientWidth(),
                                g_pad.layout.ClientHeight());
    gtk_window_set_child(GTK_WINDOW(window), fixedWidget);

    g_pad.logo = gtk_picture_new();
    gtk_picture_set_content_fit(GTK_PICTURE(g_pad.logo), GTK_CONTENT_FIT_CONTAIN);
    gtk_picture_set_can_shrink(GTK_PICTURE(g_pad.logo), TRUE);
    gtk_widget_set_size_request(g_pad.logo, PadLayout::kLogoWidth, PadLayout::kLogoHeight);
    gtk_fixed_put(fixed, g_pad.logo, PadLayout::kMargin, PadLayout::kMargin);

    const int promptLeft = PadLayout::kMargin * 2 + PadLayout::kLogoWidth;
    GtkWidget* prompt = gtk_label_new(
        Utf8(FieldText(block.prompt, sizeof block.prompt / sizeof block.prompt[0])).c_str());
    gtk_label_set_xalign(GTK_LABEL(prompt), 0);
    gtk_label_set_wrap(GTK_LABEL(prompt), TRUE);
    gtk_widget_set_size_request(
        prompt, std::max(1, g_pad.layout.ClientWidth() - promptLeft - PadLayout::kMargin),
        PadLayout::kLogoHeight);
    gtk_fixed_put(fixed, prompt, promptLeft, PadLayout::kMargin);

    g_pad.area = gtk_drawing_area_new();
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(g_pad.area), g_pad.layout.areaWidth);
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(g_pad.area), g_pad.layout.areaHeight);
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

    Button(fixed, "OK", 0, G_CALLBACK(OnOk));
    Button(fixed, "Clear", 1, G_CALLBACK(OnClear));
    Button(fixed, "Cancel", 2, G_CALLBACK(OnCancel));
    g_signal_connect(window, "close-request", G_CALLBACK(OnCloseRequest), nullptr);

    g_pad.window = window;
    g_pad.open = true;
    InkStart(&g_pad.pen, g_pad.layout, block.width, block.height);
    OnScreenPadSetLogo(logoPath);
    gtk_window_present(GTK_WINDOW(window));
    return true;
}

void OnScreenPadPump() {
    if (!g_gtkUp) return;
    // Everything that is ready, then back to the companion's channel.
    for (int i = 0; i < 64 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
}

void OnScreenPadSetLogo(const VlqxString& logoPath) {
    if (!g_pad.open) return;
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

void OnScreenPadAbort() { Finish(SIGN_ABORTED); }

bool OnScreenPadTakeOutcome(PadOutcome* outcome) { return InkTakeOutcome(&g_pad.pen, outcome); }

}  // namespace companion
