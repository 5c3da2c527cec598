// The settings window's widgets and what each does.
#include "settings-window/settings_window.h"

#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/posix/child_process.h"
#include "platform/posix/output_layout.h"
#include "settings-window/start_when_idle.h"
#include "settings/about_dialog.h"
#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace quellora::settings_window {

namespace {

// This sets the width only. The height starts at three quarters of it (288), and FollowMonitors
// then sets it to match the combined monitors' shape.
constexpr int kPreviewWidth = 384;  // the preview's width at first, in the desktop's pixels
// The position in this list is used as the scale setting: ShowValues selects document_.Scale(),
// and OnScale passes the selected position. The order must therefore match the settings' numbers.
// The null ends the list for gtk_string_list_new.
const char* const kScaleNames[] = {"Automatic", "1×", "2×", "3×", "4×", "5×", "6×", "7×", "8×", nullptr};
// Position 1 means the primary only and 0 means all monitors, both in ShowValues and in
// OnMonitors.
const char* const kMonitorNames[] = {"All monitors", "The primary one only", nullptr};

// The monitors as the saver sees them: device pixels, laid out as the Wayland
// saver lays out outputs; on X11 the primary is the X server's and its corner
// is (0, 0), as for the X11 saver.
std::vector<Monitor> DeviceMonitors(GListModel* list) {
    std::vector<posix::OutputDescription> outputs;
    std::vector<GdkMonitor*> gdkMonitors;
    // Each monitor's logical geometry and integer scale become one OutputDescription, with a scale
    // below 1 raised to 1. The GdkMonitor pointers are kept in the same order, so the X11 step can
    // match the primary by position.
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
        GdkMonitor* m = GDK_MONITOR(g_list_model_get_item(list, i));
        GdkRectangle g{};
        gdk_monitor_get_geometry(m, &g);
        posix::OutputDescription d;
        d.logicalX = g.x;
        d.logicalY = g.y;
        d.logicalWidth = g.width;
        d.logicalHeight = g.height;
        d.scale = std::max(1, gdk_monitor_get_scale_factor(m));
        outputs.push_back(d);
        gdkMonitors.push_back(m);
        g_object_unref(m);  // the list keeps it
    }
    // LayOutOutputs turns the logical geometry into device-pixel rectangles.
    std::vector<Monitor> monitors = posix::LayOutOutputs(outputs);
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gdk_display_get_default();
    // Positions are matched only when the layout has one monitor per GdkMonitor; otherwise the
    // layout is used as it is.
    if (GDK_IS_X11_DISPLAY(display) && monitors.size() == gdkMonitors.size()) {
        GdkMonitor* primary = gdk_x11_display_get_primary_monitor(display);
        for (size_t i = 0; i < monitors.size(); ++i)
            if (gdkMonitors[i] == primary) {
                // Every rectangle is shifted by the primary's corner, so the primary lands at (0,
                // 0). With the primary at (1920, 0), a monitor at (0, 0) moves to (-1920, 0). Only
                // the primary keeps the primary flag.
                const int dx = monitors[i].rect.left, dy = monitors[i].rect.top;
                for (size_t j = 0; j < monitors.size(); ++j) {
                    monitors[j].primary = i == j;
                    monitors[j].rect = {monitors[j].rect.left - dx, monitors[j].rect.top - dy,
                                        monitors[j].rect.right - dx, monitors[j].rect.bottom - dy};
                }
            }
    }
#endif
    return monitors;
}

// A button whose label's mnemonic presses it; its label names it for a
// screen reader (without the mnemonic's mark).
GtkWidget* MnemonicButton(const char* text) {
    // The label carries the mnemonic. Pointing it at the button makes Alt and the underlined
    // letter activate the button.
    GtkWidget* button = gtk_button_new();
    GtkWidget* label = gtk_label_new_with_mnemonic(text);
    gtk_label_set_mnemonic_widget(GTK_LABEL(label), button);
    gtk_button_set_child(GTK_BUTTON(button), label);
    return button;
}

// The keyboard shortcuts window of the main menu.
constexpr const char kShortcutsUi[] = R"(<interface>
  <object class="GtkShortcutsWindow" id="shortcuts">
    <property name="modal">1</property>
    <property name="title">Keyboard Shortcuts</property>
    <child>
      <object class="GtkShortcutsSection">
        <property name="section-name">shortcuts</property>
        <child>
          <object class="GtkShortcutsGroup">
            <property name="title">Window</property>
            <child><object class="GtkShortcutsShortcut">
              <property name="title">Keyboard Shortcuts</property>
              <property name="action-name">win.show-help-overlay</property>
            </object></child>
            <child><object class="GtkShortcutsShortcut">
              <property name="title">Main Menu</property>
              <property name="accelerator">F10</property>
            </object></child>
            <child><object class="GtkShortcutsShortcut">
              <property name="title">Close the Window</property>
              <property name="action-name">window.close</property>
            </object></child>
            <child><object class="GtkShortcutsShortcut">
              <property name="title">Quit</property>
              <property name="action-name">app.quit</property>
            </object></child>
          </object>
        </child>
        <child>
          <object class="GtkShortcutsGroup">
            <property name="title">Settings</property>
            <child><object class="GtkShortcutsShortcut">
              <property name="title">Test</property>
              <property name="accelerator">&lt;Alt&gt;t</property>
            </object></child>
            <child><object class="GtkShortcutsShortcut">
              <property name="title">Start when idle</property>
              <property name="accelerator">&lt;Alt&gt;s</property>
            </object></child>
            <child><object class="GtkShortcutsShortcut">
              <property name="title">Wait</property>
              <property name="accelerator">&lt;Alt&gt;w</property>
            </object></child>
            <child><object class="GtkShortcutsShortcut">
              <property name="title">Picture size</property>
              <property name="accelerator">&lt;Alt&gt;p</property>
            </object></child>
            <child><object class="GtkShortcutsShortcut">
              <property name="title">Monitors</property>
              <property name="accelerator">&lt;Alt&gt;m</property>
            </object></child>
          </object>
        </child>
      </object>
    </child>
  </object>
</interface>)";

// The message row's look: the desktop's error colours, as a card.
constexpr const char kCss[] = R"(
.problem { background-color: @error_bg_color; color: @error_fg_color; border-radius: 12px; padding: 6px 12px; }
.problem label { color: @error_fg_color; }
)";

// The items of a combo row each say their own name, shown and to a screen
// reader: the list's item widget is named after its text.
GtkListItemFactory* NamedItems() {
    // The setup handler makes one left-aligned label per item widget. The bind handler fills in
    // the item's string each time the widget is reused for another item.
    GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
    g_signal_connect(factory, "setup", G_CALLBACK(+[](GtkListItemFactory*, GtkListItem* item) {
                         GtkWidget* label = gtk_label_new(nullptr);
                         gtk_label_set_xalign(GTK_LABEL(label), 0);
                         gtk_list_item_set_child(item, label);
                     }),
                     nullptr);
    g_signal_connect(factory, "bind", G_CALLBACK(+[](GtkListItemFactory*, GtkListItem* item) {
                         GtkWidget* label = gtk_list_item_get_child(item);
                         const char* text = gtk_string_object_get_string(GTK_STRING_OBJECT(gtk_list_item_get_item(item)));
                         gtk_label_set_text(GTK_LABEL(label), text);
                         // The item widget holding the label is what takes the
                         // focus in the open list.
                         GtkWidget* holder = gtk_widget_get_parent(label);
                         // Only a parent with the list-item role is named; a label placed
                         // elsewhere just shows its text.
                         if (holder && gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(holder)) ==
                                           GTK_ACCESSIBLE_ROLE_LIST_ITEM)
                             gtk_accessible_update_property(GTK_ACCESSIBLE(holder), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                                            text, -1);
                     }),
                     nullptr);
    return factory;
}

// Names for a screen reader the parts of `root` of `type` (the libadwaita
// widgets' own scrolled window and list, which take the focus too).
void NameParts(GtkWidget* root, GType type, const char* name) {
    // Walks the subtree depth first. A widget of the type is named, and its own children are not
    // searched.
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(child, type))
            gtk_accessible_update_property(GTK_ACCESSIBLE(child), GTK_ACCESSIBLE_PROPERTY_LABEL, name, -1);
        else
            NameParts(child, type, name);
    }
}

// A row of the settings: its title's mnemonic (Alt and the underlined
// letter) activates it, and so the control at its end, which its title
// names to a screen reader.
GtkWidget* ActionRow(const char* mnemonic, const char* subtitle, GtkWidget* control) {
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), mnemonic);
    // The title keeps its underscore; use-underline shows the letter underlined and ties it to
    // activation.
    adw_preferences_row_set_use_underline(ADW_PREFERENCES_ROW(row), TRUE);
    if (subtitle) adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle);
    gtk_widget_set_valign(control, GTK_ALIGN_CENTER);
    adw_action_row_add_suffix(ADW_ACTION_ROW(row), control);
    // Activating the row, by mnemonic or click, activates the control, for example toggling the
    // switch.
    adw_action_row_set_activatable_widget(ADW_ACTION_ROW(row), control);
    // Tab goes to the control itself, which a screen reader says with its
    // state; the row is no stop of its own.
    gtk_widget_set_focusable(row, FALSE);
    return row;
}

// A combo row, a combo box to a screen reader, named by its title as the
// rows are.
GtkWidget* ComboRow(const char* mnemonic, const char* subtitle, const char* const* items) {
    // Made with g_object_new so the combo-box role is set while the object is made.
    GtkWidget* row = GTK_WIDGET(g_object_new(ADW_TYPE_COMBO_ROW, "accessible-role", GTK_ACCESSIBLE_ROLE_COMBO_BOX,
                                             "title", mnemonic, "use-underline", TRUE, nullptr));
    if (subtitle) adw_action_row_set_subtitle(ADW_ACTION_ROW(row), subtitle);
    GtkStringList* model = gtk_string_list_new(items);
    adw_combo_row_set_model(ADW_COMBO_ROW(row), G_LIST_MODEL(model));
    // The row holds its own reference to the model, so this one is dropped; the same goes for the
    // factory below.
    g_object_unref(model);
    // The expression reads each item's "string" property, which the row shows as the selected
    // item's text.
    adw_combo_row_set_expression(ADW_COMBO_ROW(row),
                                 gtk_property_expression_new(GTK_TYPE_STRING_OBJECT, nullptr, "string"));
    GtkListItemFactory* factory = NamedItems();
    adw_combo_row_set_list_factory(ADW_COMBO_ROW(row), factory);
    g_object_unref(factory);
    return row;
}

}  // namespace

// The controls' handlers all check showing_, and the first values are shown through ShowValues, so
// setting them up records no change and starts no save.
SettingsWindow::SettingsWindow(GtkApplication* app, SettingsDocument& document, PreviewPlatform& platform,
                               Application& loop)
    : document_(document), platform_(platform), loop_(loop), app_(app) {
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kCss, -1);
    // Added for the whole display at application priority, above the theme, so the .problem card
    // takes the error colours.
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    window_ = adw_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(window_), "Quellora Screen Saver");
    gtk_window_set_default_size(GTK_WINDOW(window_), 560, 720);
    // Close saves before the window goes.
    g_signal_connect(window_, "close-request", G_CALLBACK(OnCloseRequest), this);

    GtkBuilder* builder = gtk_builder_new_from_string(kShortcutsUi, -1);
    gtk_application_window_set_help_overlay(GTK_APPLICATION_WINDOW(window_),
                                            GTK_SHORTCUTS_WINDOW(gtk_builder_get_object(builder, "shortcuts")));
    // The window keeps the shortcuts window it was given, so the builder can be let go.
    g_object_unref(builder);

    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    adw_application_window_set_content(ADW_APPLICATION_WINDOW(window_), content);
    gtk_box_append(GTK_BOX(content), HeaderBar(app));
    // The toast overlay holds the page, so toasts float over the settings. vexpand gives it the
    // height below the header bar.
    toasts_ = adw_toast_overlay_new();
    gtk_widget_set_vexpand(toasts_, TRUE);
    gtk_box_append(GTK_BOX(content), toasts_);
    GtkWidget* page = adw_preferences_page_new();
    adw_toast_overlay_set_child(ADW_TOAST_OVERLAY(toasts_), page);

    // What went wrong, over everything else, until it is mended, with Try Again.
    problem_ = adw_preferences_group_new();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
    gtk_widget_add_css_class(box, "problem");
    problemText_ = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(problemText_), 0);
    gtk_label_set_wrap(GTK_LABEL(problemText_), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(problemText_), 48);
    // Selectable, so a path or error in the message can be copied.
    gtk_label_set_selectable(GTK_LABEL(problemText_), TRUE);
    gtk_widget_set_hexpand(problemText_, TRUE);
    gtk_box_append(GTK_BOX(box), problemText_);
    GtkWidget* again = MnemonicButton("Try _Again");
    gtk_widget_set_valign(again, GTK_ALIGN_CENTER);
    g_signal_connect(again, "clicked", G_CALLBACK(OnTryAgain), this);
    gtk_box_append(GTK_BOX(box), again);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(problem_), box);
    // Stays hidden until ShowProblem has text for it.
    gtk_widget_set_visible(problem_, FALSE);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(problem_));

    // The preview, and Test under it.
    GtkWidget* previewGroup = adw_preferences_group_new();
    GtkWidget* previewBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    // The image role lets a screen reader announce the area as a picture, with the label and
    // description below.
    preview_ = GTK_WIDGET(g_object_new(GTK_TYPE_DRAWING_AREA, "accessible-role", GTK_ACCESSIBLE_ROLE_IMG, nullptr));
    gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(preview_), kPreviewWidth);
    // 384 × 3 / 4 = 288 until FollowMonitors knows the screen's shape.
    gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(preview_), kPreviewWidth * 3 / 4);
    gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(preview_), Draw, this, nullptr);
    gtk_widget_set_halign(preview_, GTK_ALIGN_CENTER);
    gtk_accessible_update_property(GTK_ACCESSIBLE(preview_), GTK_ACCESSIBLE_PROPERTY_LABEL, "Preview",
                                   GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   "The screen saver as it shows on every monitor, made small", -1);
    // Resize and a scale-factor change both give the platform the area in device pixels. Map and
    // unmap start and stop the saver inside the preview.
    g_signal_connect(preview_, "resize", G_CALLBACK(OnResize), this);
    g_signal_connect(preview_, "notify::scale-factor", G_CALLBACK(OnScaleFactor), this);
    g_signal_connect(preview_, "map", G_CALLBACK(OnMap), this);
    g_signal_connect(preview_, "unmap", G_CALLBACK(OnUnmap), this);
    gtk_box_append(GTK_BOX(previewBox), preview_);
    test_ = MnemonicButton("_Test");
    gtk_widget_add_css_class(test_, "pill");
    gtk_widget_set_halign(test_, GTK_ALIGN_CENTER);
    gtk_widget_set_tooltip_text(test_, "Runs the screen saver now; a key or the mouse ends it");
    g_signal_connect(test_, "clicked", G_CALLBACK(OnTest), this);
    gtk_box_append(GTK_BOX(previewBox), test_);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(previewGroup), previewBox);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(previewGroup));

    // The settings, one a row, each reached by its title's mnemonic and
    // named to a screen reader as its title says.
    GtkWidget* group = adw_preferences_group_new();
    switch_ = gtk_switch_new();
    g_signal_connect(switch_, "notify::active", G_CALLBACK(OnSwitch), this);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group),
                              ActionRow("_Start when idle",
                                        "From now on and at every login, after the wait below without input",
                                        switch_));
    // The same range that SettingsDocument clamps to, in steps of 1.
    wait_ = gtk_spin_button_new_with_range(1, kMaxWaitMinutes, 1);
    // Numeric mode refuses anything but digits in the entry.
    gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(wait_), TRUE);
    gtk_accessible_update_property(GTK_ACCESSIBLE(wait_), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, "minutes", -1);
    g_signal_connect(wait_, "value-changed", G_CALLBACK(OnWait), this);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), ActionRow("_Wait", "Minutes", wait_));
    scale_ = ComboRow("_Picture size",
                      "Each picture pixel n × n screen pixels; Automatic takes the largest that fits each "
                      "monitor whole",
                      kScaleNames);
    g_signal_connect(scale_, "notify::selected", G_CALLBACK(OnScale), this);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), scale_);
    monitors_ = ComboRow("_Monitors", nullptr, kMonitorNames);
    g_signal_connect(monitors_, "notify::selected", G_CALLBACK(OnMonitors), this);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(group), monitors_);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(group));
    // Runs after all rows exist, since NameParts only finds widgets already in the tree.
    NameParts(page, GTK_TYPE_SCROLLED_WINDOW, "Quellora Screen Saver");
    NameParts(group, GTK_TYPE_LIST_BOX, "Settings");

    // The monitors, and whenever they change.
    monitorList_ = gdk_display_get_monitors(gtk_widget_get_display(window_));
    g_signal_connect(monitorList_, "items-changed", G_CALLBACK(OnMonitorsChanged), this);
    FollowMonitors();

    // The preview platform calls this when a new picture is ready; Draw reads the picture from the
    // platform.
    platform_.onPicture = [this] { gtk_widget_queue_draw(preview_); };
    ShowValues();
    ShowProblem();
}

SettingsWindow::~SettingsWindow() {
    // The actions were added to the application, which outlives the window, so they are removed
    // here. A pending save timer is removed so it cannot fire after the window is gone.
    for (const char* action : {"about", "quit"}) g_action_map_remove_action(G_ACTION_MAP(app_), action);
    if (saveTimer_) g_source_remove(saveTimer_);
    StopPreview();
    // onPicture is cleared only after the preview form is stopped, since the form is what produces
    // pictures.
    platform_.onPicture = nullptr;
    if (monitorList_) g_signal_handlers_disconnect_by_data(monitorList_, this);
    StopHearingWatcher();
    if (testWatch_) g_source_remove(testWatch_);
    // The stderr pipe of a test still running is closed here.
    if (testStderr_ >= 0) close(testStderr_);
}

GtkWidget* SettingsWindow::HeaderBar(GtkApplication* app) {
    // The program's actions: About, and Quit, which closes the window as
    // Ctrl+W does (GTK's own window.close).
    const GActionEntry actions[] = {
        {"about", +[](GSimpleAction*, GVariant*, gpointer p) { static_cast<SettingsWindow*>(p)->ShowAbout(); },
         nullptr, nullptr, nullptr, {}},
        {"quit",
         +[](GSimpleAction*, GVariant*, gpointer p) {
             gtk_window_close(GTK_WINDOW(static_cast<SettingsWindow*>(p)->window_));
         },
         nullptr, nullptr, nullptr, {}},
    };
    // The entries get this window as user data, which is why the destructor removes them by name.
    g_action_map_add_action_entries(G_ACTION_MAP(app), actions, G_N_ELEMENTS(actions), this);
    const char* const close[] = {"<Control>w", nullptr};
    const char* const quit[] = {"<Control>q", nullptr};
    const char* const help[] = {"<Control>question", nullptr};
    // window.close and win.show-help-overlay are GTK's own actions; only their accelerators are
    // set here.
    gtk_application_set_accels_for_action(app, "window.close", close);
    gtk_application_set_accels_for_action(app, "app.quit", quit);
    gtk_application_set_accels_for_action(app, "win.show-help-overlay", help);

    GMenu* menu = g_menu_new();
    g_menu_append(menu, "_Keyboard Shortcuts", "win.show-help-overlay");
    g_menu_append(menu, "_About Quellora Screen Saver", "app.about");
    GtkWidget* button = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(button), "open-menu-symbolic");
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), G_MENU_MODEL(menu));
    gtk_menu_button_set_primary(GTK_MENU_BUTTON(button), TRUE);  // F10 opens it
    gtk_widget_set_tooltip_text(button, "Main Menu");
    gtk_accessible_update_property(GTK_ACCESSIBLE(button), GTK_ACCESSIBLE_PROPERTY_LABEL, "Main Menu", -1);
    // The menu button keeps the model, so the local reference is dropped.
    g_object_unref(menu);
    GtkWidget* bar = adw_header_bar_new();
    adw_header_bar_pack_end(ADW_HEADER_BAR(bar), button);
    return bar;
}

void SettingsWindow::Present() { gtk_window_present(GTK_WINDOW(window_)); }

void SettingsWindow::ShowAbout() {
    // The About dialog's own texts, from its model.
    TScrnSaveSetupDlg about(platform_);
    // The comments line is the model's Label5 text, then one space, then its URL text.
    const std::string comments = about.Label5.text + " " + about.Edit_URL.text;
    GtkWidget* w = GTK_WIDGET(g_object_new(
        ADW_TYPE_ABOUT_WINDOW, "transient-for", window_, "modal", TRUE, "application-icon", kApplicationId,
        "application-name", about.Label_Title.text.c_str(), "version", about.Label_Version.text.c_str(),
        "copyright", about.Label_Copyright.text.c_str(), "comments", comments.c_str(), "website",
        about.Edit_URL.text.c_str(), nullptr));
    gtk_window_present(GTK_WINDOW(w));
}

void SettingsWindow::ShowValues() {
    // showing_ is raised around the setters, so the handlers that check it do not record these
    // values as changes or start a save.
    showing_ = true;
    gtk_switch_set_active(GTK_SWITCH(switch_), StartsWhenIdle());
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(wait_), document_.WaitMinutes());
    // The scale setting is used directly as the combo row's position.
    adw_combo_row_set_selected(ADW_COMBO_ROW(scale_), static_cast<guint>(document_.Scale()));
    adw_combo_row_set_selected(ADW_COMBO_ROW(monitors_), document_.Monitors() == MonitorChoice::Primary ? 1 : 0);
    showing_ = false;
}

void SettingsWindow::ShowProblem() {
    // Joins the document's problem, the switch's and the test's, one per line; when all three are
    // empty the row hides.
    std::string text = document_.Problem();
    for (const std::string& more : {switchProblem_, testProblem_})
        if (!more.empty()) text += (text.empty() ? "" : "\n") + more;
    gtk_label_set_text(GTK_LABEL(problemText_), text.c_str());
    gtk_widget_set_visible(problem_, !text.empty());
}

void SettingsWindow::Changed() {
    // Saved once the controls have rested this long: each change starts the wait anew.
    if (saveTimer_) g_source_remove(saveTimer_);
    // Each change restarts the timer. Several clicks on the spin button within kSaveDelayMs
    // therefore lead to one save, after the last click.
    saveTimer_ = g_timeout_add(kSaveDelayMs, OnSaveDue, this);
}

gboolean SettingsWindow::OnSaveDue(gpointer p) {
    auto* self = static_cast<SettingsWindow*>(p);
    // The source ends by returning G_SOURCE_REMOVE, so its id is cleared first and SaveNow does
    // not try to remove it.
    self->saveTimer_ = 0;
    self->SaveNow();
    return G_SOURCE_REMOVE;
}

void SettingsWindow::SaveNow() {
    if (saveTimer_) g_source_remove(saveTimer_);
    saveTimer_ = 0;
    // With nothing pending there is no save and no toast.
    if (!document_.Unsaved()) return;
    // A watcher that runs follows a new wait by itself: it reads the file.
    const bool saved = document_.Save();
    ShowProblem();
    // No toast once closed_ is set, since the window is going away.
    if (saved && !closed_) Toast("Saved");
}

void SettingsWindow::Toast(const char* text) {
    AdwToast* toast = adw_toast_new(text);
    // Shown for two seconds.
    adw_toast_set_timeout(toast, 2);
    adw_toast_overlay_add_toast(ADW_TOAST_OVERLAY(toasts_), toast);
}

void SettingsWindow::Close() {
    // Close can be reached more than once, for example through the close-request handler; closed_
    // makes later calls return at once.
    if (closed_) return;
    // A number typed into Wait and not yet taken is taken now.
    gtk_spin_button_update(GTK_SPIN_BUTTON(wait_));
    // closed_ is set before SaveNow, so the closing save shows no toast.
    closed_ = true;
    SaveNow();
    // Changes that could not be saved go with the window: said where the
    // session keeps what programs say.
    if (document_.Unsaved())
        std::fprintf(stderr, "quellora-settings: %s The window closed with changes not saved.\n",
                     document_.SaveFailure().c_str());
    StopPreview();
    // The program's loop ends only after the preview is gone.
    loop_.Terminate();
}

void SettingsWindow::StartPreview() {
    // Any running form is stopped first, so a change of scale or monitors restarts the preview
    // with the new settings.
    StopPreview();
    // The window `quellora /s` makes, with the settings the window shows; it
    // is no main form, so nothing in it ends this program.
    form_ = std::make_unique<TForm1>(platform_, loop_, 0, /*isMainForm=*/false);
    if (Window* w = form_->GetWindow()) w->Show();
}

void SettingsWindow::StopPreview() {
    if (!form_) return;
    // The idle handler is cleared before the form is destroyed.
    loop_.ClearIdleHandler();
    form_.reset();
}

void SettingsWindow::FollowMonitors() {
    // The platform gets the device-pixel layout, then the preview's height follows the union of
    // all monitors. Two 1920×1080 monitors side by side give 3840×1080, so the height is
    // 384×1080/3840 = 108.
    const std::vector<Monitor> monitors = DeviceMonitors(monitorList_);
    platform_.SetMonitors(monitors);
    // The preview's shape follows the screen's.
    Rect all;
    for (const Monitor& m : monitors) all = Union(all, m.rect);
    // An empty union leaves the height unchanged. The minimum of 1 keeps a very wide screen from
    // giving a zero height.
    if (!all.Empty())
        gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(preview_),
                                            std::max(1, kPreviewWidth * all.Height() / all.Width()));
    // A running preview is told that the monitors changed.
    if (form_) form_->OnMonitorsChanged();
}

gboolean SettingsWindow::OnCloseRequest(GtkWindow*, gpointer p) {
    static_cast<SettingsWindow*>(p)->Close();
    // FALSE lets the window close once Close has saved.
    return FALSE;
}

void SettingsWindow::OnSwitch(GObject*, GParamSpec*, gpointer p) {
    auto* self = static_cast<SettingsWindow*>(p);
    // With showing_ set, the new state came from ShowValues or ShowSwitch, not from the user.
    if (self->showing_) return;
    const bool on = gtk_switch_get_active(GTK_SWITCH(self->switch_));
    // Listening to an earlier watcher stops before the new request is made.
    self->StopHearingWatcher();
    self->switchProblem_ = SetStartWhenIdle(on);
    // The switch shows what is so, whatever was asked.
    if (!self->switchProblem_.empty()) self->ShowSwitch();
    self->ShowProblem();
    // The watcher it started is heard for its first 2 s: ended by then, the
    // switch goes back off.
    if (const auto heard = WatcherHeard()) {
        // Two sources listen: one on the watcher's end fd and a timer for the rest of the time.
        // Whichever first gets an answer from HearWatcherNow removes both.
        self->watcherEnded_ = g_unix_fd_add(heard->endedFd, G_IO_IN, OnWatcherEnded, self);
        self->watcherTimer_ = g_timeout_add(static_cast<guint>(heard->msLeft), OnWatcherTimer, self);
    }
}

void SettingsWindow::ShowSwitch() {
    showing_ = true;
    // The same guard as in ShowValues, for the switch alone.
    gtk_switch_set_active(GTK_SWITCH(switch_), StartsWhenIdle());
    showing_ = false;
}

bool SettingsWindow::HearWatcherNow() {
    const auto heard = HearWatcher();
    // No answer yet means keep listening. Any answer ends the listening; a non-empty one becomes
    // the switch's problem, and the switch shows the real state.
    if (!heard) return false;
    StopHearingWatcher();
    if (!heard->empty()) {
        switchProblem_ = *heard;
        ShowSwitch();
        ShowProblem();
    }
    return true;
}

// Each source is removed only if its id is nonzero and then zeroed, so a second call does nothing.
void SettingsWindow::StopHearingWatcher() {
    for (guint* source : {&watcherEnded_, &watcherTimer_})
        if (*source) {
            g_source_remove(*source);
            *source = 0;
        }
}

gboolean SettingsWindow::OnWatcherEnded(gint, GIOCondition, gpointer p) {
    auto* self = static_cast<SettingsWindow*>(p);
    // The id is zeroed before HearWatcherNow, so StopHearingWatcher does not remove this source
    // while it runs. It is put back if listening goes on.
    const guint source = self->watcherEnded_;
    self->watcherEnded_ = 0;  // this source ends by what it returns
    if (self->HearWatcherNow()) return G_SOURCE_REMOVE;
    self->watcherEnded_ = source;
    return G_SOURCE_CONTINUE;
}

gboolean SettingsWindow::OnWatcherTimer(gpointer p) {
    auto* self = static_cast<SettingsWindow*>(p);
    // Same as OnWatcherEnded, for the timer.
    const guint source = self->watcherTimer_;
    self->watcherTimer_ = 0;
    if (self->HearWatcherNow()) return G_SOURCE_REMOVE;
    self->watcherTimer_ = source;
    return G_SOURCE_CONTINUE;
}

void SettingsWindow::OnWait(GtkSpinButton* spin, gpointer p) {
    auto* self = static_cast<SettingsWindow*>(p);
    if (self->showing_) return;
    // The spin button's range starts at 1, so the cast to unsigned gets a positive value, and
    // SetWaitMinutes clamps it again.
    self->document_.SetWaitMinutes(static_cast<uint32_t>(gtk_spin_button_get_value_as_int(spin)));
    self->Changed();
}

void SettingsWindow::OnScale(GObject*, GParamSpec*, gpointer p) {
    auto* self = static_cast<SettingsWindow*>(p);
    if (self->showing_) return;
    self->document_.SetScale(static_cast<int>(adw_combo_row_get_selected(ADW_COMBO_ROW(self->scale_))));
    self->Changed();
    // A running preview restarts to show the new scale.
    if (self->form_) self->StartPreview();
}

void SettingsWindow::OnMonitors(GObject*, GParamSpec*, gpointer p) {
    auto* self = static_cast<SettingsWindow*>(p);
    if (self->showing_) return;
    // Position 1 means the primary only; any other position means all.
    self->document_.SetMonitors(adw_combo_row_get_selected(ADW_COMBO_ROW(self->monitors_)) == 1
                                    ? MonitorChoice::Primary
                                    : MonitorChoice::All);
    self->Changed();
    if (self->form_) self->StartPreview();
}

void SettingsWindow::OnTryAgain(GtkButton*, gpointer p) {
    auto* self = static_cast<SettingsWindow*>(p);
    // Changes not saved yet are saved now; with none, the file is read again.
    if (self->document_.Unsaved()) {
        self->SaveNow();
    } else {
        self->document_.Load();
        self->ShowValues();
        if (self->form_) self->StartPreview();
    }
    self->switchProblem_.clear();
    self->testProblem_.clear();
    self->ShowProblem();
}

void SettingsWindow::OnTest(GtkButton*, gpointer p) {
    auto* self = static_cast<SettingsWindow*>(p);
    // testStderr_ is non-negative while a run is going. A second press does nothing until
    // OnTestEnded closes the pipe.
    if (self->testStderr_ >= 0) return;  // one runs already
    posix::ChildRequest request;
    request.program = QuelloraProgram();
    request.argv = {request.program, "/s"};
    request.environment = ChildEnvironment();
    request.quiet = true;
    // stderr goes to a pipe, so the saver's last line can explain a failed run.
    request.stderrTo = posix::ChildRequest::Stderr::Pipe;
    std::string error;
    const posix::Child child = posix::StartChild(request, error);
    // A zero pid means the child did not start, and the error goes into testProblem_.
    if (!child.pid) {
        self->testProblem_ = "Quellora can't run the screen saver (" + request.program + " /s): " + error + ".";
        self->ShowProblem();
        return;
    }
    self->testStderr_ = child.stderrFd;
    self->testSaid_.clear();
    // Read as it comes: a saver that says much would stall on a full pipe.
    self->testWatch_ = g_unix_fd_add(self->testStderr_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                     OnTestSaid, self);
    // OnTestEnded runs when the child exits, and only it closes the pipe and ends the run.
    g_child_watch_add(child.pid, OnTestEnded, self);
    self->Toast("The screen saver runs; a key or the mouse ends it");
}

bool SettingsWindow::ReadTestSaid() {
    char buf[4096];
    for (;;) {
        // Reads until the pipe would block, reaches its end or fails, and retries interrupted
        // reads. True means the pipe is done (end or a real error); false means more may come.
        const ssize_t n = read(testStderr_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        testSaid_.append(buf, static_cast<size_t>(n));
        // Its last line is what counts: the text before is let go.
        constexpr size_t kKept = 4096;
        // Beyond 2 × 4096 bytes the text is cut to its last 4096, so it stays within 8 KiB and is
        // trimmed at most once per 4 KiB read.
        if (testSaid_.size() > 2 * kKept) testSaid_.erase(0, testSaid_.size() - kKept);
    }
}

gboolean SettingsWindow::OnTestSaid(gint, GIOCondition, gpointer p) {
    auto* self = static_cast<SettingsWindow*>(p);
    // False from ReadTestSaid means the pipe is still open.
    if (!self->ReadTestSaid()) return G_SOURCE_CONTINUE;
    // The source ends through its return value, so only its id is cleared.
    self->testWatch_ = 0;  // at its end
    return G_SOURCE_REMOVE;
}

void SettingsWindow::OnTestEnded(GPid pid, gint status, gpointer p) {
    auto* self = static_cast<SettingsWindow*>(p);
    g_spawn_close_pid(pid);
    // What the saver said, when it failed: its last line.
    self->ReadTestSaid();
    if (self->testWatch_) g_source_remove(self->testWatch_);
    self->testWatch_ = 0;
    close(self->testStderr_);
    self->testStderr_ = -1;
    std::string said = self->testSaid_;
    while (!said.empty() && said.back() == '\n') said.pop_back();
    // Trailing newlines are dropped first, then only the text after the last newline is kept. With
    // no newline, rfind gives npos, npos + 1 wraps to 0, and the whole text stays.
    said = said.substr(said.rfind('\n') + 1);
    self->testProblem_.clear();
    // Only an abnormal end or a nonzero exit status sets testProblem_; a clean run clears the
    // earlier one.
    if (!g_spawn_check_wait_status(status, nullptr))
        self->testProblem_ = "The screen saver did not run" + (said.empty() ? std::string(".") : ": " + said);
    self->ShowProblem();
}

void SettingsWindow::OnMonitorsChanged(GListModel*, guint, guint, guint, gpointer p) {
    static_cast<SettingsWindow*>(p)->FollowMonitors();
}

void SettingsWindow::OnResize(GtkDrawingArea* area, int width, int height, gpointer p) {
    // The logical size times the scale factor: 384 × 288 at scale 2 gives the platform 768 × 576.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(area));
    static_cast<SettingsWindow*>(p)->platform_.SetArea(width * scale, height * scale);
}

void SettingsWindow::OnScaleFactor(GObject*, GParamSpec*, gpointer p) {
    auto* self = static_cast<SettingsWindow*>(p);
    // A change of scale factor alone does not resize the area, so the current size is sent again
    // with the new factor.
    OnResize(GTK_DRAWING_AREA(self->preview_), gtk_widget_get_width(self->preview_),
             gtk_widget_get_height(self->preview_), p);
}

// The saver in the preview runs only while the preview is on screen.
void SettingsWindow::OnMap(GtkWidget*, gpointer p) { static_cast<SettingsWindow*>(p)->StartPreview(); }
// OnMap and OnUnmap start and stop the preview's saver as the area is shown and hidden.
void SettingsWindow::OnUnmap(GtkWidget*, gpointer p) { static_cast<SettingsWindow*>(p)->StopPreview(); }

void SettingsWindow::Draw(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer p) {
    auto* self = static_cast<SettingsWindow*>(p);
    const PreviewPicture& picture = self->platform_.Picture();
    // Nothing is drawn until the platform has a picture.
    if (picture.Width() <= 0 || picture.Height() <= 0) return;
    // Device pixel for device pixel, centred in the area.
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(area));
    // Centred in device pixels. A picture larger than the area gets negative offsets and is
    // clipped evenly on both sides.
    const int x = (width * scale - picture.Width()) / 2, y = (height * scale - picture.Height()) / 2;
    // Wraps the picture's pixels without copying, 4 bytes a pixel with a stride of width × 4. The
    // surface is destroyed right after painting.
    cairo_surface_t* surface = cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(picture.Pixels().data())), CAIRO_FORMAT_RGB24,
        picture.Width(), picture.Height(), picture.Width() * 4);
    // With device scale set, one surface pixel is one device pixel; the offsets are divided back
    // into logical units for the source position.
    cairo_surface_set_device_scale(surface, scale, scale);
    cairo_set_source_surface(cr, surface, static_cast<double>(x) / scale, static_cast<double>(y) / scale);
    // Nearest filtering keeps the pixels sharp whenever cairo resamples.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_surface_destroy(surface);
}

}  // namespace quellora::settings_window
