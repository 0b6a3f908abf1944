// onscreen_pad_gtk_input.cpp: the GTK pad's pen and mouse, as the model's input events: the
// readings GTK merged into an event (its history or backlog) come first, then the event's own.
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

#include "onscreen_pad_gtk.h"

namespace companion {

namespace {

struct Input {
    const PadWindowEvents* events = nullptr;
    double dragX = 0, dragY = 0;  // where the drag began, in pixels of the area
} g_input;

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
    g_input.dragX = x;
    g_input.dragY = y;
    g_input.events->input(DragInput(drag, PAD_INPUT_DOWN, x, y));
}

void OnDragUpdate(GtkGestureDrag* drag, double dx, double dy, gpointer) {
    if (FromStylus(GTK_GESTURE(drag))) return;
    g_input.events->input(DragInput(drag, PAD_INPUT_MOVE, g_input.dragX + dx, g_input.dragY + dy));
}

void OnDragEnd(GtkGestureDrag* drag, double, double, gpointer) {
    if (FromStylus(GTK_GESTURE(drag))) return;
    PadInput input;
    input.kind = PAD_INPUT_UP;
    g_input.events->input(input);
}

// Another grab took the pointer or the touch: the stroke ends where it was.
void OnGestureCancel(GtkGesture*, GdkEventSequence*, gpointer) {
    PadInput input;
    input.kind = PAD_INPUT_LEAVE;
    g_input.events->input(input);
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
    g_input.events->input(StylusInput(stylus, PAD_INPUT_DOWN, x, y, false));
}

// Motion also comes while the pen hovers: only a stroke that has begun takes it.
void OnStylusMotion(GtkGestureStylus* stylus, double x, double y, gpointer) {
    g_input.events->input(StylusInput(stylus, PAD_INPUT_MOVE, x, y, true));
}

void OnStylusUp(GtkGestureStylus*, double, double, gpointer) {
    PadInput input;
    input.kind = PAD_INPUT_UP;
    g_input.events->input(input);
}

}  // namespace

void GtkPadAttachInput(GtkWidget* area, const PadWindowEvents* events) {
    g_input = Input{};
    g_input.events = events;
    GtkGesture* stylus = gtk_gesture_stylus_new();
    g_signal_connect(stylus, "down", G_CALLBACK(OnStylusDown), nullptr);
    g_signal_connect(stylus, "motion", G_CALLBACK(OnStylusMotion), nullptr);
    g_signal_connect(stylus, "up", G_CALLBACK(OnStylusUp), nullptr);
    g_signal_connect(stylus, "cancel", G_CALLBACK(OnGestureCancel), nullptr);
    gtk_widget_add_controller(area, GTK_EVENT_CONTROLLER(stylus));
    GtkGesture* drag = gtk_gesture_drag_new();
    g_signal_connect(drag, "drag-begin", G_CALLBACK(OnDragBegin), nullptr);
    g_signal_connect(drag, "drag-update", G_CALLBACK(OnDragUpdate), nullptr);
    g_signal_connect(drag, "drag-end", G_CALLBACK(OnDragEnd), nullptr);
    g_signal_connect(drag, "cancel", G_CALLBACK(OnGestureCancel), nullptr);
    gtk_widget_add_controller(area, GTK_EVENT_CONTROLLER(drag));
}

}  // namespace companion
