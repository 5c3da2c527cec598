// The window's settings: read as the saver reads them, written entry by entry.
#include "settings-window/settings_document.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/posix/atomic_file.h"
#include "platform/posix/command_line.h"
#include "platform/posix/settings_edit.h"
#include "platform/posix/settings_file.h"
#include "platform/posix/text_file.h"
#include "platform/posix/user_paths.h"
#include "platform/text.h"
#include "settings/idle_timeout.h"
#include "settings/settings_store.h"

namespace quellora::settings_window {

namespace {

// Save passes this prefix both to the sweep of leftover temporaries and to the atomic writer, so
// the sweep finds the files the writer makes.
constexpr const char kTempPrefix[] = ".settings.ini-";  // then PID-N

// Gives the folder part of a path: "settings.ini" gives ".", "/settings.ini" gives "/", and
// "/home/u/.config/q/settings.ini" gives "/home/u/.config/q". Save calls it twice to reach the
// folder above the settings folder.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Said the same way in every message: where the file is, with ~ for the home.
std::string Shown(const std::string& path) {
    const std::string h = posix::HomeFolder();
    // Only a path that continues past the home with a slash is shortened. With home "/home/u",
    // "/home/u/x/settings.ini" shows as "~/x/settings.ini", while "/home/user2/settings.ini" stays
    // whole. A home of "/" is skipped, since every absolute path would then start with "~".
    if (!h.empty() && h != "/" && path.compare(0, h.size() + 1, h + "/") == 0) return "~" + path.substr(h.size());
    return path;
}

// What the saver's reader did not use in the file, and what stands instead,
// as it says it on stderr ("settings.ini line 3 is not an entry; skipped").
std::string ReaderProblem(const std::string& path) {
    // Reads the file again with the saver's reader, only for its list of complaints; the values
    // come through SettingsStore in Load. An empty result means the reader used every line.
    const posix::SettingsText read = posix::ReadSettingsFile(path);
    if (read.problems.empty()) return {};
    std::string text = "Quellora did not use all of " + Shown(path) + ":";
    for (const std::string& line : read.problems) text += "\n" + line;
    return text;
}

}  // namespace

// Adds half a minute before dividing, so it rounds to the nearest minute, then clamps to
// 1..kMaxWaitMinutes. For example, 89 s gives (89+30)/60 = 1, 90 s gives 2, and 0 s gives 0, which
// is raised to 1.
uint32_t MinutesOf(uint32_t seconds) {
    const uint32_t minutes = (seconds + 30) / 60;
    return minutes < 1 ? 1 : minutes > kMaxWaitMinutes ? kMaxWaitMinutes : minutes;
}

// path_ is built from folder_ in the initializer list. This works only because folder_ is declared
// before path_. ReadText refuses an empty folder before any read.
SettingsDocument::SettingsDocument(std::string folder)
    : folder_(std::move(folder)), path_(folder_ + "/settings.ini") {}

// Both outputs are cleared first, so every failure leaves an empty text and exists false. A
// missing file counts as success with exists false, so a first Save starts from empty text.
bool SettingsDocument::ReadText(std::string& text, bool& exists, Trouble& trouble) {
    text.clear();
    exists = false;
    if (folder_.empty()) {
        trouble = {"there is no home folder (HOME is not set)", "Set HOME."};
        return false;
    }
    using Outcome = posix::TextFile::Outcome;
    posix::TextFile file = posix::ReadTextFile(path_, posix::kMaxSettingsFileBytes);
    switch (file.outcome) {
        case Outcome::Read:
            text = std::move(file.text);
            exists = true;
            return true;
        case Outcome::Missing: return true;
        case Outcome::CannotOpen:
            // Only a permission error gets advice; other open errors carry just the system
            // message. The empty advice is then left out of the sentence built in Load and Save.
            trouble = {std::strerror(file.error), file.error == EACCES ? "Check its permissions." : ""};
            break;
        case Outcome::CannotStat:
        case Outcome::CannotRead: trouble = {std::strerror(file.error), ""}; break;
        case Outcome::Folder: trouble = {"it is a folder", "Move the folder away."}; break;
        case Outcome::NotRegular: trouble = {"it is not a regular file", "Move it away."}; break;
        case Outcome::TooLarge: trouble = {"it is larger than 64 KiB", "Make it smaller."}; break;
    }
    return false;
}

void SettingsDocument::Load() {
    problem_.clear();
    std::string text;
    bool exists = false;
    Trouble trouble;
    if (!ReadText(text, exists, trouble))
        problem_ = "Quellora can't read " + Shown(path_) + ": " + trouble.why + ", so the saver uses its defaults." +
                   (trouble.fix.empty() ? "" : " " + trouble.fix);
    else if (exists)
        problem_ = ReaderProblem(path_);
    // readProblem_ keeps Load's message apart from problem_. A later Save with nothing pending can
    // then put it back after a failed save replaced it.
    readProblem_ = problem_;

    // The values, read by the saver's own reader; changes not saved yet over them.
    posix::SettingsFile file(folder_, true);  // what it finds wrong is shown in the window
    // The store reads through UnsavedOverFile, so pending values win over the file's. Load after
    // edits keeps showing the user's choices until they are saved.
    UnsavedOverFile keys(file, *this);
    SettingsStore store(keys, kSettingsKey);
    // A missing or unparsable IdleTimeout falls back to kDefaultIdleSeconds and still goes through
    // MinutesOf. The shown wait therefore always lies within 1..kMaxWaitMinutes.
    waitMinutes_ = MinutesOf(
        ParseIdleSeconds(store.ReadString(kSettingsSection, kIdleTimeoutEntry, "")).value_or(kDefaultIdleSeconds));
    // The string defaults here are spelled as the Set methods write them. A value that does not
    // parse falls back to automatic scale or to all monitors.
    scale_ = ParseScale(store.ReadString(kSettingsSection, kScaleEntry, "auto")).value_or(kAutoScale);
    monitors_ = ParseMonitors(store.ReadString(kSettingsSection, kMonitorsEntry, "all")).value_or(MonitorChoice::All);
}

std::optional<std::string> SettingsDocument::Unsaved(const std::string& entry) const {
    // Keys are lower-cased both here and in Change, so a lookup matches whatever case the caller
    // uses.
    const auto it = pending_.find(ToLowerAscii(entry));
    if (it == pending_.end()) return std::nullopt;
    return it->second;
}

void SettingsDocument::SetWaitMinutes(uint32_t minutes) {
    // Clamped to the same range as MinutesOf. The file gets seconds: 5 minutes is written as
    // "300", which MinutesOf turns back into 5 on the next Load.
    if (minutes < 1) minutes = 1;
    if (minutes > kMaxWaitMinutes) minutes = kMaxWaitMinutes;
    waitMinutes_ = minutes;
    Change(kIdleTimeoutEntry, std::to_string(minutes * 60));
}

void SettingsDocument::SetScale(int scale) {
    // Anything outside kAutoScale..kMaxScaleSetting becomes automatic. Automatic is written as
    // "auto" and every other scale as its number.
    if (scale < kAutoScale || scale > kMaxScaleSetting) scale = kAutoScale;
    scale_ = scale;
    Change(kScaleEntry, scale == kAutoScale ? "auto" : std::to_string(scale));
}

void SettingsDocument::SetMonitors(MonitorChoice monitors) {
    monitors_ = monitors;
    // Only Primary writes "primary"; every other choice writes "all".
    Change(kMonitorsEntry, monitors == MonitorChoice::Primary ? "primary" : "all");
}

void SettingsDocument::Change(const char* entry, std::string value) {
    // A later change to the same entry replaces the earlier one, so pending_ holds at most one
    // value per entry.
    pending_[ToLowerAscii(entry)] = std::move(value);
}

bool SettingsDocument::Save() {
    problem_.clear();
    saveFailure_.clear();
    // With nothing pending, the file is not touched and the message from the last read comes back.
    if (pending_.empty()) {
        problem_ = readProblem_;
        return true;
    }
    // The text as it is now (another program may have changed it since it
    // was read), with every change not saved yet.
    const auto fail = [this](const std::string& why, const std::string& fix) {
        // saveFailure_ alone is what Close prints to stderr. problem_ adds the note for the window
        // about keeping the changes.
        saveFailure_ = "Quellora can't save to " + Shown(path_) + ": " + why + "." + (fix.empty() ? "" : " " + fix);
        problem_ = saveFailure_ + " Your changes are kept here and saved with the next one, or when you press Try Again.";
        return false;
    };
    std::string text;
    bool exists = false;
    Trouble trouble;
    // The file's current text is re-read rather than reusing Load's, so edits other programs made
    // since are kept. An unreadable file stops the save with the same reason Load gives.
    if (!ReadText(text, exists, trouble)) return fail(trouble.why, trouble.fix);
    // The entries are set in this fixed order, each into the text the previous one produced. Only
    // entries with a pending value change the text.
    static const char* const kEntries[] = {kIdleTimeoutEntry, kScaleEntry, kMonitorsEntry};
    for (const char* entry : kEntries)
        if (const auto value = Unsaved(entry)) text = posix::SetIniEntry(text, kSettingsSection, entry, *value);

    // A link is followed, so the file it names is the one that changes.
    std::string target = path_;
    struct stat st {};
    // lstat sees the link itself. Only when path_ is a symbolic link is it resolved, so the write
    // replaces the file the link names and leaves the link in place. A dangling link makes
    // realpath fail, and the save stops with its error.
    if (lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (!realpath(path_.c_str(), resolved)) return fail(std::strerror(errno), "");
        target = resolved;
    }
    mode_t mode = 0;
    // An existing file keeps all its mode bits under 07777. A new file gets 0666 less the umask.
    if (exists && stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        // The umask can only be read by setting it, so it is set to 0 and restored at once.
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
        // The folder, and the configuration home above it (for its user
        // alone, as XDG asks), when they are missing.
        const std::string folder = FolderOf(target);
        // The parent is made first so the folder can go inside it: the parent with 0700, the
        // folder with 0777, both less the umask. EEXIST is not an error, so existing folders are
        // left unchanged.
        for (const auto& [dir, dirMode] : {std::pair{FolderOf(folder), 0700}, std::pair{folder, 0777}}) {
            if (mkdir(dir.c_str(), static_cast<mode_t>(dirMode)) != 0 && errno != EEXIST)
                return fail("can't make the folder " + Shown(dir) + ": " + std::strerror(errno), "");
        }
    }
    // Leftover temporaries with the prefix are removed from the target's folder before a new one
    // is written.
    posix::RemoveStaleTemporaries(FolderOf(target), kTempPrefix);
    std::string error;
    if (!posix::WriteFileAtomically(target, text, mode, kTempPrefix, error)) return fail(error, "");
    // Pending changes are dropped only after the write succeeded. On every earlier return they
    // stay for the next Save or Try Again.
    pending_.clear();
    // The written file is read once more for the reader's complaints, which may have gone away or
    // stayed.
    problem_ = ReaderProblem(path_);
    readProblem_ = problem_;
    return true;
}

std::optional<KeyValue> UnsavedOverFile::ReadValue(const std::string& path, const std::string& name) {
    // Only the settings section's path, compared without regard to case, takes unsaved values, and
    // they are reported as strings. All other paths and names go to the file.
    if (ToLowerAscii(path) == ToLowerAscii(std::string(kSettingsKey) + kSettingsSection))
        if (const auto value = document_.Unsaved(name)) return KeyValue{KeyValue::Type::String, *value, 0};
    return file_.ReadValue(path, name);
}

}  // namespace quellora::settings_window
