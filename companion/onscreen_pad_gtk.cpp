// onscreen_pad_gtk.cpp: the on-screen pad's window in GTK 4, a module the companion loads on
// demand. It shows what it is given and reports the pen and the buttons.
#include "onscreen_pad_gtk.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace companion {

namespace {

// GTK's events come on its own connection, which the companion's wait does not watch. Served
// often, so that the ink follows the pen; what GTK merges meanwhile comes in an event's history.
constexpr std::uint32_t kPumpIntervalMs = 1;

struct Pad {
    const PadWindowEvents* events = nullptr;
    std::uint32_t ink = 0;
    PadLayout layout;
    bool mirrored = false;  // right to left: every part's x from the right edge
    GtkWidget* window = nullptr;
    GtkWidget* area = nullptr;
    GtkWidget* logo = nullptr;
    GtkWidget* ok = nullptr;
    GtkWidget* undo = nullptr;
    GtkWidget* clear = nullptr;
    GtkWidget* status = nullptr;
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
void OnUndo(GtkButton*, gpointer) { g_pad.events->press(PAD_UNDO); }
void OnClear(GtkButton*, gpointer) { g_pad.events->press(PAD_CLEAR); }
void OnCancel(GtkButton*, gpointer) { g_pad.events->press(PAD_CANCEL); }

// Keys that press a button wherever the focus is; OK's refuses while the rule does not hold.
gboolean OnKey(GtkWidget*, GVariant*, gpointer button) {
    g_pad.events->press(static_cast<PadButton>(GPOINTER_TO_INT(button)));
    return TRUE;
}

void Put(GtkFixed* fixed, GtkWidget* widget, int x, int y, int w, int h) {
    gtk_widget_set_size_request(widget, w, h);
    gtk_fixed_put(fixed, widget, g_pad.mirrored ? g_pad.layout.ClientWidth() - x - w : x, y);
}

GtkWidget* Button(GtkFixed* fixed, const char* label, int index, GCallback handler) {
    // The mnemonic on a label of its own: a button's own mnemonic label is read out twice, its
    // underscore included.
    GtkWidget* text = gtk_label_new_with_mnemonic(label);
    GtkWidget* button = gtk_button_new();
    gtk_button_set_child(GTK_BUTTON(button), text);
    gtk_label_set_mnemonic_widget(GTK_LABEL(text), button);
    Put(fixed, button, g_pad.layout.ButtonLeft(index), g_pad.layout.ButtonsTop(),
        PadLayout::kButtonWidth, PadLayout::kButtonHeight);
    g_signal_connect(button, "clicked", handler, nullptr);
    return button;
}

void Shortcut(GtkShortcutController* keys, const char* trigger, PadButton button) {
    gtk_shortcut_controller_add_shortcut(
        keys, gtk_shortcut_new(gtk_shortcut_trigger_parse_string(trigger),
                               gtk_callback_action_new(OnKey, GINT_TO_POINTER(button), nullptr)));
}

void ShowView() {
    const PadView view = g_pad.events->view();
    gtk_widget_set_sensitive(g_pad.ok, view.okEnabled);
    gtk_widget_set_sensitive(g_pad.undo, view.undoEnabled);
    gtk_widget_set_sensitive(g_pad.clear, view.clearEnabled);
    gtk_label_set_text(GTK_LABEL(g_pad.status), g_pad.events->status().c_str());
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
    if (g_pad.window != nullptr || !Available() || request.texts == nullptr) return false;
    const PadCatalogue& texts = *request.texts;
    g_pad = Pad{};
    g_pad.events = events;
    g_pad.ink = request.inkColor;
    g_pad.layout = request.layout;
    g_pad.mirrored = texts.rightToLeft;
    const PadLayout& layout = g_pad.layout;
    // Labels and buttons take the direction at creation; the fixed places are mirrored by Put.
    gtk_widget_set_default_direction(texts.rightToLeft ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);

    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), texts.texts[TEXT_TITLE]);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), layout.ClientWidth(), layout.ClientHeight());
    GtkWidget* fixedWidget = gtk_fixed_new();
    GtkFixed* fixed = GTK_FIXED(fixedWidget);
    gtk_widget_set_size_request(fixedWidget, layout.ClientWidth(), layout.ClientHeight());
    gtk_window_set_child(GTK_WINDOW(window), fixedWidget);

    g_pad.logo = gtk_picture_new();
    gtk_picture_set_content_fit(GTK_PICTURE(g_pad.logo), GTK_CONTENT_FIT_CONTAIN);
    gtk_picture_set_can_shrink(GTK_PICTURE(g_pad.logo), TRUE);
    Put(fixed, g_pad.logo, PadLayout::kMargin, PadLayout::kMargin, PadLayout::kLogoWidth,
        PadLayout::kLogoHeight);

    GtkWidget* prompt = gtk_label_new(Utf8(request.prompt).c_str());
    gtk_label_set_xalign(GTK_LABEL(prompt), 0);  // the start of the line: GTK flips it for RTL
    gtk_label_set_yalign(GTK_LABEL(prompt), 0);
    gtk_label_set_wrap(GTK_LABEL(prompt), TRUE);
    gtk_label_set_wrap_mode(GTK_LABEL(prompt), PANGO_WRAP_WORD_CHAR);
    // Everything below moves down for a prompt of more lines than the logo is high.
    int lines = 0;
    gtk_widget_measure(prompt, GTK_ORIENTATION_VERTICAL, layout.PromptWidth(), nullptr, &lines,
                       nullptr, nullptr);
    g_pad.layout.promptHeight = lines;
    gtk_window_set_default_size(GTK_WINDOW(window), layout.ClientWidth(), layout.ClientHeight());
    gtk_widget_set_size_request(fixedWidget, layout.ClientWidth(), layout.ClientHeight());
    Put(fixed, prompt, layout.PromptLeft(), PadLayout::kMargin, layout.PromptWidth(),
        layout.HeaderHeight());

    if (layout.withDocument) {
        GtkWidget* text = gtk_text_view_new();
        gtk_text_view_set_editable(GTK_TEXT_VIEW(text), FALSE);
        gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(text), FALSE);
        gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text), GTK_WRAP_WORD_CHAR);
        gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(text)),
                                 request.documentText.c_str(), -1);
        gtk_accessible_update_property(GTK_ACCESSIBLE(text), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                       texts.texts[TEXT_DOCUMENT_NAME], -1);
        GtkWidget* scroller = gtk_scrolled_window_new();
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                       GTK_POLICY_AUTOMATIC);
        gtk_scrolled_window_set_has_frame(GTK_SCROLLED_WINDOW(scroller), TRUE);
        gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), text);
        Put(fixed, scroller, PadLayout::kMargin, layout.DocumentTop(),
            layout.ClientWidth() - 2 * PadLayout::kMargin, PadLayout::kDocumentHeight);
    }

    g_pad.area = gtk_drawing_area_new();
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(g_pad.area), layout.areaWidth);
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(g_pad.area), layout.areaHeight);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(g_pad.area), Draw, nullptr, nullptr);
    gtk_widget_set_focusable(g_pad.area, TRUE);
    gtk_accessible_update_property(GTK_ACCESSIBLE(g_pad.area), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   texts.texts[TEXT_AREA_NAME], GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   texts.texts[TEXT_AREA_DESCRIPTION], -1);
    // The ink is drawn where the pen was: the area itself is never mirrored.
    gtk_fixed_put(fixed, g_pad.area,
                  g_pad.mirrored ? layout.ClientWidth() - PadLayout::kMargin - layout.areaWidth
                                 : PadLayout::kMargin,
                  layout.AreaTop());
    GtkPadAttachInput(g_pad.area, events);

    g_pad.ok = Button(fixed, texts.texts[TEXT_OK], 0, G_CALLBACK(OnOk));
    g_pad.undo = Button(fixed, texts.texts[TEXT_UNDO], 1, G_CALLBACK(OnUndo));
    g_pad.clear = Button(fixed, texts.texts[TEXT_CLEAR], 2, G_CALLBACK(OnClear));
    Button(fixed, texts.texts[TEXT_CANCEL], 3, G_CALLBACK(OnCancel));
    gtk_window_set_default_widget(GTK_WINDOW(window), g_pad.ok);

    g_pad.status = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(g_pad.status), 0);
    gtk_label_set_wrap(GTK_LABEL(g_pad.status), TRUE);
    Put(fixed, g_pad.status, PadLayout::kMargin, layout.StatusTop(),
        layout.ClientWidth() - 2 * PadLayout::kMargin, PadLayout::kStatusHeight);

    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(keys), GTK_SHORTCUT_SCOPE_GLOBAL);
    Shortcut(GTK_SHORTCUT_CONTROLLER(keys), "Escape", PAD_CANCEL);
    Shortcut(GTK_SHORTCUT_CONTROLLER(keys), "<Control>z", PAD_UNDO);
    Shortcut(GTK_SHORTCUT_CONTROLLER(keys), "Return|KP_Enter", PAD_OK);
    gtk_widget_add_controller(window, keys);
    g_signal_connect(window, "close-request", G_CALLBACK(OnCloseRequest), nullptr);

    g_pad.window = window;
    SetLogo(request.logoPath);
    ShowView();
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(g_pad.area);
    return true;
}

void Redraw() {
    if (g_pad.area == nullptr) return;
    gtk_widget_queue_draw(g_pad.area);
    ShowView();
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

// GLib's reading of LANGUAGE, LC_ALL, LC_MESSAGES and LANG, most wanted first.
std::string SystemLanguage() {
    const gchar* const* names = g_get_language_names();
    return names != nullptr && names[0] != nullptr ? names[0] : "";
}

const PadWindowOps kOps = {Available, Open, Redraw,          SetLogo,
                           Close,     Pump, kPumpIntervalMs, SystemLanguage};

}  // namespace

}  // namespace companion

extern "C" __attribute__((visibility("default"))) const companion::PadWindowOps* VelsigPadWindow() {
    return &companion::kOps;
}
