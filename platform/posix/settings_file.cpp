// The per-user settings file and its INI reader.
#include "platform/posix/settings_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "platform/posix/command_line.h"
#include "platform/posix/text_file.h"
#include "platform/posix/user_paths.h"
#include "platform/text.h"
#include "settings/display_options.h"
#include "settings/idle_timeout.h"
#include "settings/settings_store.h"

namespace quellora::posix {

namespace {

constexpr const char* kSettingsKeyPath = "software\\orvandel";

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates `path` itself when it is missing, with the user's normal
// permissions (the umask decides), but never the folders above it: a
// configuration home that does not exist is not built. True when the folder
// exists afterwards.
bool MakeFolder(const std::string& path) {
    if (path.empty()) return false;
    if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) return false;
    return IsDirectory(path);
}

// Lines that are not used are named one by one up to this many; the rest are
// counted in one more line.
constexpr size_t kSkipsNamed = 5;

std::string SkipLine(const std::string& file, const IniSkip& skip) {
    const std::string where = file + " line " + std::to_string(skip.line);
    switch (skip.why) {
        case IniSkip::Why::NotAnEntry: return where + " is not an entry; skipped";
        case IniSkip::Why::OutsideSection: return where + " is an entry outside any section; skipped";
        case IniSkip::Why::BadSection:
            return where + " is not a section line; skipped, with the entries under it";
    }
    return where + " skipped";
}

// A value as the user wrote it, on one line: plain text as it is, anything
// else quoted with its control characters escaped; a long one cut short.
std::string Shown(const std::string& value) {
    constexpr size_t kLongest = 40;
    const bool plain = std::all_of(value.begin(), value.end(), [](char c) {
        return c >= 0x20 && c < 0x7F && c != '\'' && c != '\\';
    });
    if (plain && value.size() <= kLongest) return value;
    return Quoted(value.substr(0, kLongest)) + (value.size() > kLongest ? "..." : "");
}

// The settings of the settings' own section that the programs read.
constexpr const char* kKnownSettings[] = {kScaleEntry, kMonitorsEntry, kIdleTimeoutEntry, kDispStrEntry,
                                          kSleepTimeEntry};

// The entries of the settings' own section whose names are no setting the
// programs know (a misspelling): kept and unused; those of other sections
// are not theirs to judge.
void UnknownNames(const std::string& file, const std::vector<IniEntryAt>& entries, std::vector<std::string>& out) {
    std::string known;
    const size_t count = std::size(kKnownSettings);
    for (size_t i = 0; i < count; ++i)
        known += (i == 0 ? "" : i + 1 == count ? " and " : ", ") + std::string(kKnownSettings[i]);
    const std::string section = ToLowerAscii(kSettingsSection);
    size_t unknown = 0;
    for (const IniEntryAt& e : entries) {
        if (e.section != section ||
            std::any_of(std::begin(kKnownSettings), std::end(kKnownSettings),
                        [&](const char* k) { return ToLowerAscii(k) == ToLowerAscii(e.name); }))
            continue;
        if (++unknown <= kSkipsNamed)
            out.push_back(file + " line " + std::to_string(e.line) + ": " + Shown(e.name) +
                          " is not a setting Quellora knows (it knows " + known + "); left as it is");
    }
    if (unknown > kSkipsNamed)
        out.push_back(file + ": " + std::to_string(unknown - kSkipsNamed) +
                      " more entries are not settings Quellora knows; left as they are");
}

// The values of the settings' own section that are there but mean nothing:
// the readers fall back to the default for each.
void ValueProblems(const std::string& file, const IniSections& sections, std::vector<std::string>& out) {
    const auto section = sections.find(ToLowerAscii(kSettingsSection));
    if (section == sections.end()) return;
    using Check = std::string (*)(std::string_view);
    const std::pair<const char*, Check> checks[] = {
        {kScaleEntry, ScaleProblem},
        {kMonitorsEntry, MonitorsProblem},
        {kIdleTimeoutEntry, IdleSecondsProblem},
    };
    for (const auto& [entry, check] : checks) {
        const auto value = section->second.find(ToLowerAscii(entry));
        if (value == section->second.end()) continue;
        if (const std::string why = check(value->second); !why.empty())
            out.push_back(file + ": " + entry + "=" + Shown(value->second) + " " + why);
    }
}

// The file's text; nullopt, with the reason in `problem`, when it is there
// but can't be read whole. A missing one is empty. `identity`: the file's.
std::optional<std::string> ReadText(const std::string& path, std::string& problem, std::string& identity) {
    using Outcome = TextFile::Outcome;
    TextFile file = ReadTextFile(path, kMaxSettingsFileBytes);
    identity = file.identity;
    switch (file.outcome) {
        case Outcome::Read: return std::move(file.text);
        case Outcome::Missing: return std::string();
        case Outcome::CannotOpen:
            if (file.error == ENOTDIR) return std::string();
            [[fallthrough]];
        case Outcome::CannotRead: problem = "cannot read " + Quoted(path) + ": " + std::strerror(file.error); break;
        case Outcome::CannotStat:
        case Outcome::Folder:
        case Outcome::NotRegular: problem = Quoted(path) + " is not a file"; break;
        case Outcome::TooLarge:
            problem = Quoted(path) + " is larger than " + std::to_string(kMaxSettingsFileBytes / 1024) + " KiB";
            break;
    }
    return std::nullopt;
}

}  // namespace

IniLine ClassifyIniLine(std::string_view line) {
    IniLine out;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    auto trim = [&](std::string_view s) {
        while (!s.empty() && blank(s.front())) s.remove_prefix(1);
        while (!s.empty() && (blank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
        return s;
    };
    const std::string_view t = trim(line);
    using K = IniLine::Kind;
    if (t.empty()) return out;
    if (t[0] == ';' || t[0] == '#') {
        out.kind = K::Comment;
        return out;
    }
    if (t.find('\0') != std::string_view::npos) {
        out.kind = K::NotAnEntry;
        return out;
    }
    if (t[0] == '[') {
        if (t.back() != ']' || t.size() < 3) {
            out.kind = K::BadSection;
            return out;
        }
        out.kind = K::Section;
        out.name = trim(t.substr(1, t.size() - 2));
        return out;
    }
    const size_t eq = t.find('=');
    out.name = eq == std::string_view::npos ? std::string_view() : trim(t.substr(0, eq));
    if (out.name.empty()) {
        out.kind = K::NotAnEntry;
        return out;
    }
    out.kind = K::Entry;
    out.value = trim(t.substr(eq + 1));
    size_t at = static_cast<size_t>(t.data() - line.data()) + eq + 1;
    while (at < line.size() && blank(line[at])) ++at;
    out.valueAt = at;
    return out;
}

IniText ParseIni(const std::string& text) {
    IniText out;
    std::map<std::string, std::string>* current = nullptr;
    std::string currentName;  // its section's name
    bool underBadSection = false;
    size_t pos = 0, number = 0;
    // A UTF-8 byte order mark at the start is not part of the first line.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const IniLine line = ClassifyIniLine(std::string_view(text).substr(pos, end - pos));
        pos = end + 1;
        ++number;
        auto skip = [&](IniSkip::Why why) { out.skipped.push_back(IniSkip{number, why}); };
        switch (line.kind) {
            case IniLine::Kind::Blank:
            case IniLine::Kind::Comment: break;
            case IniLine::Kind::NotAnEntry: skip(IniSkip::Why::NotAnEntry); break;
            case IniLine::Kind::BadSection:
                underBadSection = true;
                current = nullptr;
                skip(IniSkip::Why::BadSection);
                break;
            case IniLine::Kind::Section:
                underBadSection = false;
                currentName = ToLowerAscii(line.name);
                current = &out.sections[currentName];
                break;
            case IniLine::Kind::Entry: {
                if (underBadSection) break;  // said with its section line
                if (current == nullptr) {
                    skip(IniSkip::Why::OutsideSection);
                    break;
                }
                std::string_view value = line.value;
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.substr(1, value.size() - 2);
                (*current)[ToLowerAscii(line.name)] = std::string(value);
                out.entries.push_back(IniEntryAt{currentName, std::string(line.name), number});
                break;
            }
        }
    }
    return out;
}

SettingsText ReadSettingsFile(const std::string& path) {
    SettingsText out;
    std::string problem;
    const auto text = ReadText(path, problem, out.identity);
    if (!text) {
        out.problems.push_back(problem + "; the defaults stand");
        return out;
    }
    const std::string file = path.substr(path.rfind('/') + 1);
    IniText ini = ParseIni(*text);
    for (size_t i = 0; i < ini.skipped.size() && i < kSkipsNamed; ++i)
        out.problems.push_back(SkipLine(file, ini.skipped[i]));
    if (ini.skipped.size() > kSkipsNamed)
        out.problems.push_back(file + ": " + std::to_string(ini.skipped.size() - kSkipsNamed) +
                               " more lines are not entries; skipped");
    UnknownNames(file, ini.entries, out.problems);
    ValueProblems(file, ini.sections, out.problems);
    out.sections = std::move(ini.sections);
    return out;
}

namespace {
std::string lastSaid;  // the file whose problems this program said last
}  // namespace

void SayFor(const std::string& identity, const std::vector<std::string>& lines) {
    const char* passed = std::getenv(kSaidVariable);
    if (identity == lastSaid || (passed && identity == passed)) return;
    lastSaid = identity;
    for (const std::string& line : lines) std::fprintf(stderr, "quellora: %s\n", line.c_str());
}

void PassOnWhatWasSaid() {
    if (!lastSaid.empty()) setenv(kSaidVariable, lastSaid.c_str(), 1);
}

std::string SettingsFile::DefaultFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/Orvandel";
    const std::string base = HomeFolder();
    if (base.empty()) return {};
    return base + "/.config/Orvandel";
}

std::optional<std::string> SettingsFile::SectionOf(const std::string& path) const {
    std::string p = ToLowerAscii(path);
    while (!p.empty() && p.back() == '\\') p.pop_back();
    const std::string key = kSettingsKeyPath;
    if (p == key) return std::string();
    if (p.size() > key.size() + 1 && p.compare(0, key.size(), key) == 0 && p[key.size()] == '\\') {
        std::string section = p.substr(key.size() + 1);
        if (section.find('\\') != std::string::npos) return std::nullopt;  // no deeper keys
        return section;
    }
    return std::nullopt;
}

IniSections SettingsFile::Load() const {
    if (folder_.empty()) return {};
    SettingsText read = ReadSettingsFile(FilePath());
    if (!quiet_) SayFor(read.identity, read.problems);
    return std::move(read.sections);
}

bool SettingsFile::CreateKey(const std::string& path) {
    const auto section = SectionOf(path);
    if (!section) return false;
    if (!MakeFolder(folder_)) return false;
    if (section->empty()) return true;
    // Sections live in the file, which is never written: a missing one can't
    // be made.
    return KeyExists(path);
}

bool SettingsFile::KeyExists(const std::string& path) {
    const auto section = SectionOf(path);
    if (!section) return false;
    if (!IsDirectory(folder_)) return false;
    if (section->empty()) return true;
    return Load().count(*section) > 0;
}

std::optional<KeyValue> SettingsFile::ReadValue(const std::string& path, const std::string& name) {
    const auto section = SectionOf(path);
    if (!section || section->empty()) return std::nullopt;  // the folder itself holds no values
    const IniSections sections = Load();
    const auto s = sections.find(*section);
    if (s == sections.end()) return std::nullopt;
    const auto v = s->second.find(ToLowerAscii(name));
    if (v == s->second.end()) return std::nullopt;
    return KeyValue{KeyValue::Type::String, v->second, 0};
}

}  // namespace quellora::posix
