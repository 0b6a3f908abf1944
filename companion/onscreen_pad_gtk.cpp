// onscreen_pad_gtk.cpp: the on-screen pad's window in GTK 4, a module the companion loads on
// demand. It shows what it is given and reports the pen and the buttons.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "pad_window.h"

namespace companion {

namespace {

constexpr const char* kTitle = "Velsig signing pad";
// GTK's events come on its own connection, which the companion's wait does not watch. Served
// often, so that the ink follows the pen; what GTK merges meanwhile comes in an event's history.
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

std::int64_t Microseconds(guint32 ms) { return static_cast<std::int64_t>(ms) * 1000; }

PenTool DragTool(GdkEvent* event) {
    GdkDevice* device = event != nullptr ? gdk_event_get_device(event) : nullptr;
    if (device == nullptr) return TOOL_UNKNOWN;
    switch (gdk_device_get_source(device)) {
        case GDK_SOURCE_MOUSE:
        case GDK_SOURCE_TOUCHPAD:
        case GDK_SOURCE_TRACKPOINT:
            return TOOL_MOUSE;
        case GDK_SOURCE_TOUCHSCREEN:
            return TOOL_TOUCH;
        case GDK_SOURCE_PEN:
            return TOOL_PEN;
        default:
            return TOOL_UNKNOWN;
    }
}

// A pointer with a pressure axis that stays 0 while its button is down (X's test pointer, some
// touch screens) does not measure pressure.
void DragPressure(double pressure, bool has, PadPoint* p) {
    if (has && pressure > 0) {
        p->pressure = pressure;
        p->has |= PEN_PRESSURE;
    }
}

// The readings GTK merged into the drag's motion event (in surface coordinates, moved here to
// the area's by the event's own offset), then the event's own.
PadInput DragInput(GtkGestureDrag* drag, PadInputKind kind, double x, double y) {
    GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(drag));
    PadInput input;
    input.kind = kind;
    input.tool = DragTool(event);
    if (event == nullptr) {
        PadPoint p;
        p.x = x;
        p.y = y;
        input.points.push_back(p);
        return input;
    }
    double surfaceX = x, surfaceY = y;
    gdk_event_get_position(event, &surfaceX, &surfaceY);
    if (gdk_event_get_event_type(event) == GDK_MOTION_NOTIFY) {
        guint n = 0;
        GdkTimeCoord* history = gdk_event_get_history(event, &n);
        for (guint i = 0; i < n; ++i) {
            const GdkTimeCoord& c = history[i];
            if ((c.flags & GDK_AXIS_FLAG_X) == 0 || (c.flags & GDK_AXIS_FLAG_Y) == 0) continue;
            PadPoint p;
            p.x = c.axes[GDK_AXIS_X] - (surfaceX - x);
            p.y = c.axes[GDK_AXIS_Y] - (surfaceY - y);
            p.deviceTimeUs = Microseconds(c.time);
            p.has = PEN_DEVICE_TIME;
            DragPressure(c.axes[GDK_AXIS_PRESSURE], (c.flags & GDK_AXIS_FLAG_PRESSURE) != 0, &p);
            input.points.push_back(p);
        }
        g_free(history);
    }
    PadPoint p;
    p.x = x;
    p.y = y;
    p.deviceTimeUs = Microseconds(gdk_event_get_time(event));
    p.has = PEN_DEVICE_TIME;
    double pressure = 0;
    DragPressure(pressure, gdk_event_get_axis(event, GDK_AXIS_PRESSURE, &pressure), &p);
    input.points.push_back(p);
    return input;
}

void OnDragBegin(GtkGestureDrag* drag, double x, double y, gpointer) {
    if (FromStylus(GTK_GESTURE(drag))) return;
    g_pad.dragX = x;
    g_pad.dragY = y;
    g_pad.events->input(DragInput(drag, PAD_INPUT_DOWN, x, y));
}

void OnDragUpdate(GtkGestureDrag* drag, double dx, double dy, gpointer) {
    if (FromStylus(GTK_GESTURE(drag))) return;
    g_pad.events->input(DragInput(drag, PAD_INPUT_MOVE, g_pad.dragX + dx, g_pad.dragY + dy));
}

void OnDragEnd(GtkGestureDrag* drag, double, double, gpointer) {
    if (FromStylus(GTK_GESTURE(drag))) return;
    PadInput input;
    input.kind = PAD_INPUT_UP;
    g_pad.events->input(input);
}

// Another grab took the pointer or the touch: the stroke ends where it was.
void OnGestureCancel(GtkGesture*, GdkEventSequence*, gpointer) {
    PadInput input;
    input.kind = PAD_INPUT_LEAVE;
    g_pad.events->input(input);
}

PenTool StylusTool(GdkDeviceTool* tool) {
    if (tool == nullptr) return TOOL_UNKNOWN;
    switch (gdk_device_tool_get_tool_type(tool)) {
        case GDK_DEVICE_TOOL_TYPE_PEN:
        case GDK_DEVICE_TOOL_TYPE_PENCIL:
        case GDK_DEVICE_TOOL_TYPE_BRUSH:
        case GDK_DEVICE_TOOL_TYPE_AIRBRUSH:
            return TOOL_PEN;
        case GDK_DEVICE_TOOL_TYPE_ERASER:
            return TOOL_ERASER;
        case GDK_DEVICE_TOOL_TYPE_MOUSE:
        case GDK_DEVICE_TOOL_TYPE_LENS:
            return TOOL_MOUSE;
        default:
            return TOOL_UNKNOWN;
    }
}

// GDK gives tilt from -1 to 1 and rotation as a fraction of a turn.
void StylusAxes(const double* axes, GdkAxisFlags flags, PadPoint* p) {
    p->has |= PEN_CONTACT;  // the stylus tells down from hover by its own signals
    if ((flags & GDK_AXIS_FLAG_PRESSURE) != 0) {
        p->pressure = axes[GDK_AXIS_PRESSURE];
        p->has |= PEN_PRESSURE;
    }
    if ((flags & GDK_AXIS_FLAG_XTILT) != 0) {
        p->tiltX = std::clamp(axes[GDK_AXIS_XTILT], -1.0, 1.0) * 90;
        p->has |= PEN_TILT_X;
    }
    if ((flags & GDK_AXIS_FLAG_YTILT) != 0) {
        p->tiltY = std::clamp(axes[GDK_AXIS_YTILT], -1.0, 1.0) * 90;
        p->has |= PEN_TILT_Y;
    }
    if ((flags & GDK_AXIS_FLAG_ROTATION) != 0) {
        p->rotation = std::clamp(axes[GDK_AXIS_ROTATION], 0.0, 1.0) * 360;
        p->has |= PEN_ROTATION;
    }
}

// The event's own reading, from the axes its tool has.
PadPoint StylusPoint(GtkGestureStylus* stylus, double x, double y) {
    PadPoint p;
    p.x = x;
    p.y = y;
    GdkDeviceTool* tool = gtk_gesture_stylus_get_device_tool(stylus);
    GdkAxisFlags flags = tool != nullptr ? gdk_device_tool_get_axes(tool) : GdkAxisFlags(0);
    double axes[GDK_AXIS_LAST] = {};
    const GdkAxisUse uses[] = {GDK_AXIS_PRESSURE, GDK_AXIS_XTILT, GDK_AXIS_YTILT,
                               GDK_AXIS_ROTATION};
    const GdkAxisFlags bits[] = {GDK_AXIS_FLAG_PRESSURE, GDK_AXIS_FLAG_XTILT, GDK_AXIS_FLAG_YTILT,
                                 GDK_AXIS_FLAG_ROTATION};
    for (int i = 0; i < 4; ++i)
        if ((flags & bits[i]) == 0 || !gtk_gesture_stylus_get_axis(stylus, uses[i], &axes[uses[i]]))
            flags = GdkAxisFlags(flags & ~bits[i]);
    StylusAxes(axes, flags, &p);
    GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(stylus));
    if (event != nullptr) {
        p.deviceTimeUs = Microseconds(gdk_event_get_time(event));
        p.has |= PEN_DEVICE_TIME;
    }
    return p;
}

PadInput StylusInput(GtkGestureStylus* stylus, PadInputKind kind, double x, double y,
                     bool backlog) {
    PadInput input;
    input.kind = kind;
    GdkDeviceTool* tool = gtk_gesture_stylus_get_device_tool(stylus);
    input.tool = StylusTool(tool);
    input.serial = tool != nullptr ? gdk_device_tool_get_serial(tool) : 0;
    const PadPoint own = StylusPoint(stylus, x, y);
    GdkTimeCoord* coords = nullptr;
    guint n = 0;
    if (backlog && gtk_gesture_stylus_get_backlog(stylus, &coords, &n)) {
        for (guint i = 0; i < n; ++i) {
            const GdkTimeCoord& c = coords[i];
            // Where the backlog ends with the event's own reading, that one comes below.
            if (i + 1 == n && Microseconds(c.time) == own.deviceTimeUs &&
                std::fabs(c.axes[GDK_AXIS_X] - x) < 0.01 &&
                std::fabs(c.axes[GDK_AXIS_Y] - y) < 0.01)
                break;
            PadPoint p;
            p.x = c.axes[GDK_AXIS_X];
            p.y = c.axes[GDK_AXIS_Y];
            p.deviceTimeUs = Microseconds(c.time);
            p.has = PEN_DEVICE_TIME;
            StylusAxes(c.axes, c.flags, &p);
            input.points.push_back(p);
        }
        g_free(coords);
    }
    input.points.push_back(own);
    return input;
}

void OnStylusDown(GtkGestureStylus* stylus, double x, double y, gpointer) {
    g_pad.events->input(StylusInput(stylus, PAD_INPUT_DOWN, x, y, false));
}

// Motion also comes while the pen hovers: only a stroke that has begun takes it.
void OnStylusMotion(GtkGestureStylus* stylus, double x, double y, gpointer) {
    g_pad.events->input(StylusInput(stylus, PAD_INPUT_MOVE, x, y, true));
}

void OnStylusUp(GtkGestureStylus*, double, double, gpointer) {
    PadInput input;
    input.kind = PAD_INPUT_UP;
    g_pad.events->input(input);
}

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
    g_signal_connect(stylus, "cancel", G_CALLBACK(OnGestureCancel), nullptr);
    gtk_widget_add_controller(g_pad.area, GTK_EVENT_CONTROLLER(stylus));
    GtkGesture* drag = gtk_gesture_drag_new();
    g_signal_connect(drag, "drag-begin", G_CALLBACK(OnDragBegin), nullptr);
    g_signal_connect(drag, "drag-update", G_CALLBACK(OnDragUpdate), nullptr);
    g_signal_connect(drag, "drag-end", G_CALLBACK(OnDragEnd), nullptr);
    g_signal_connect(drag, "cancel", G_CALLBACK(OnGestureCancel), nullptr);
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
