// The settings window, a libadwaita window as the desktop's own settings are:
// a header bar with the main menu (Keyboard Shortcuts, About), a live preview
// of the saver with "Test" under it, and boxed rows for "Start when idle",
// "Wait", "Picture size" and "Monitors". A change is saved once its control
// rests, and at once when the window closes; what went wrong stays in a
// message row over them, with Try Again, and passing notes come as toasts.
#pragma once

#include <adwaita.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/platform.h"
#include "saver/form1.h"
#include "settings-window/preview_platform.h"
#include "settings-window/settings_document.h"

namespace quellora::settings_window {

inline constexpr const char* kApplicationId = "example.orvandel.Quellora";

// How long a control rests before its change is saved: a gesture (a spin
// button held down, arrows pressed in a row) is one save.
inline constexpr unsigned kSaveDelayMs = 400;

class SettingsWindow {
public:
    SettingsWindow(GtkApplication* app, SettingsDocument& document, PreviewPlatform& platform, Application& loop);
    ~SettingsWindow();
    SettingsWindow(const SettingsWindow&) = delete;
    SettingsWindow& operator=(const SettingsWindow&) = delete;

    void Present();
    // The window closes: what a control holds and every change not saved
    // yet are saved now, and the program ends (Ctrl+W, Ctrl+Q, the close
    // box, SIGTERM).
    void Close();

private:
    GtkWidget* HeaderBar(GtkApplication* app);
    // The controls show the document's values; no change is saved meanwhile.
    void ShowValues();
    // The message row: the document's problem, or the switch's or Test's.
    void ShowProblem();
    // A control changed the document: it is saved once the controls rest.
    void Changed();
    // Saves the changes not saved yet now; a toast says it when it worked.
    void SaveNow();
    void Toast(const char* text);
    void ShowAbout();
    // The preview's saver window made anew, with the settings of the moment.
    void StartPreview();
    void StopPreview();
    void FollowMonitors();
    // The switch as the autostart entry is; no change to save.
    void ShowSwitch();
    // What the watcher the switch started said: true once it is heard out.
    bool HearWatcherNow();
    void StopHearingWatcher();
    // What the test saver says, read as it comes; true at its end.
    bool ReadTestSaid();

    static gboolean OnCloseRequest(GtkWindow*, gpointer self);
    static gboolean OnSaveDue(gpointer self);
    static void OnSwitch(GObject*, GParamSpec*, gpointer self);
    static void OnWait(GtkSpinButton*, gpointer self);
    static void OnScale(GObject*, GParamSpec*, gpointer self);
    static void OnMonitors(GObject*, GParamSpec*, gpointer self);
    static void OnTest(GtkButton*, gpointer self);
    static void OnTryAgain(GtkButton*, gpointer self);
    static void OnMonitorsChanged(GListModel*, guint, guint, guint, gpointer self);
    static void OnResize(GtkDrawingArea*, int, int, gpointer self);
    static void OnScaleFactor(GObject*, GParamSpec*, gpointer self);
    static void OnMap(GtkWidget*, gpointer self);
    static void OnUnmap(GtkWidget*, gpointer self);
    static void Draw(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer self);
    static void OnTestEnded(GPid pid, gint status, gpointer self);
    static gboolean OnTestSaid(gint fd, GIOCondition, gpointer self);
    static gboolean OnWatcherEnded(gint fd, GIOCondition, gpointer self);
    static gboolean OnWatcherTimer(gpointer self);

    SettingsDocument& document_;
    PreviewPlatform& platform_;
    Application& loop_;
    GtkApplication* app_;  // its actions About and Quit are this window's
    std::unique_ptr<TForm1> form_;
    bool showing_ = false;  // the controls are being set from the document: no change to save
    bool closed_ = false;
    guint saveTimer_ = 0;
    GtkWidget* window_ = nullptr;
    GtkWidget* toasts_ = nullptr;
    GtkWidget* problem_ = nullptr;
    GtkWidget* problemText_ = nullptr;
    GtkWidget* preview_ = nullptr;
    GtkWidget* switch_ = nullptr;
    GtkWidget* wait_ = nullptr;
    GtkWidget* scale_ = nullptr;
    GtkWidget* monitors_ = nullptr;
    GtkWidget* test_ = nullptr;
    GListModel* monitorList_ = nullptr;
    std::string switchProblem_;
    std::string testProblem_;
    int testStderr_ = -1;
    guint testWatch_ = 0;   // reads the test saver's stderr as it comes
    std::string testSaid_;  // its last lines
    guint watcherEnded_ = 0, watcherTimer_ = 0;  // hear the watcher the switch started
};

}  // namespace quellora::settings_window
