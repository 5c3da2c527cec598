// The parts of the Linux program that need no display: its command line and
// the per-user settings file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "platform/posix/atomic_file.h"
#include "platform/posix/child_process.h"
#include "platform/posix/command_line.h"
#include "platform/posix/keysym.h"
#include "platform/posix/output_layout.h"
#include "platform/posix/surface_plan.h"
#include "platform/posix/settings_file.h"
#include "platform/posix/xscreensaver_list.h"

namespace quellora::posix {
namespace {

namespace fs = std::filesystem;
using K = CommandLine::Kind;
using T = CommandLine::Target;

struct LineCase {
    std::vector<std::string> args;
    K kind;
    T target;
    std::string windowId, display;
    bool fps = false;
    std::optional<int> scale = std::nullopt;
};

TEST(CommandLine, SortsHostSwitchesFromHackOptions) {
    const LineCase cases[] = {
        {{}, K::Host, T::Own, "", ""},
        {{"/s"}, K::Host, T::Own, "", ""},
        {{"-s"}, K::Host, T::Own, "", ""},
        {{"/p", "1234"}, K::Host, T::Own, "", ""},
        {{"/c:99"}, K::Host, T::Own, "", ""},
        {{"-frobnicate"}, K::Host, T::Own, "", ""},  // second letter F: the saver, as the host has it
        {{"--root"}, K::Hack, T::Root, "", ""},
        {{"-root"}, K::Hack, T::Root, "", ""},
        {{"--window-id", "0x400007"}, K::Hack, T::WindowId, "0x400007", ""},
        {{"-window-id", "4194311"}, K::Hack, T::WindowId, "4194311", ""},
        {{"-window"}, K::Hack, T::Own, "", ""},
        {{"-root", "-install", "-visual", "default", "-fps", "-delay", "20000", "-pair", "-geometry", "10x10"},
         K::Hack, T::Root, "", "", true},
        {{"--display", ":3", "--root", "-no-fps", "-mono", "-noinstall"}, K::Hack, T::Root, "", ":3"},
        // A window id wins over --root whatever the order; of --root and
        // --window the later counts.
        {{"--root", "--window-id", "0x400007"}, K::Hack, T::WindowId, "0x400007", ""},
        {{"--window-id", "0x400007", "--root"}, K::Hack, T::WindowId, "0x400007", ""},
        {{"--window-id", "0x400007", "--window"}, K::Hack, T::WindowId, "0x400007", ""},
        {{"--root", "--window"}, K::Hack, T::Own, "", ""},
        {{"--window", "--root"}, K::Hack, T::Root, "", ""},
        // The daemon's settings preview (it also sets XSCREENSAVER_WINDOW),
        // with the Settings pane's options.
        {{"-root", "-window-id", "0x1e00007", "-fps", "-scale", "2"}, K::Hack, T::WindowId, "0x1e00007", "", true, 2},
        {{"--root", "--scale", "auto"}, K::Hack, T::Root, "", "", false, 0},
        {{"--root", "--fps", "--no-fps"}, K::Hack, T::Root, "", "", false},
        {{"--root", "--scale", "9"}, K::Error, T::Own, "", ""},
        {{"--root", "--scale"}, K::Error, T::Own, "", ""},
        {{"--help"}, K::Help, T::Own, "", ""},
        {{"-h"}, K::Help, T::Own, "", ""},
        {{"-?"}, K::Help, T::Own, "", ""},
        {{"/?"}, K::Help, T::Own, "", ""},
        {{"-help"}, K::Help, T::Own, "", ""},
        {{"help"}, K::Help, T::Own, "", ""},
        {{"/s", "-h"}, K::Host, T::Own, "", ""},  // only as the first argument: here /s's
        {{"--version"}, K::Version, T::Own, "", ""},
        {{"--root", "--version"}, K::Version, T::Own, "", ""},
        // The usual short ways of asking, as the first argument.
        {{"-v"}, K::Version, T::Own, "", ""},
        {{"-V"}, K::Version, T::Own, "", ""},
        {{"-version"}, K::Version, T::Own, "", ""},
        {{"/s", "-v"}, K::Host, T::Own, "", ""},
        {{"/v"}, K::Host, T::Own, "", ""},
        {{"-vv"}, K::Host, T::Own, "", ""},
        {{"--frobnicate"}, K::Error, T::Own, "", ""},
        {{"-root", "-frobnicate"}, K::Error, T::Own, "", ""},
        {{"-root", "/s"}, K::Error, T::Own, "", ""},
        {{"--window-id"}, K::Error, T::Own, "", ""},
        {{"-root", "-delay"}, K::Error, T::Own, "", ""},
        {{"--xscreensaver-add"}, K::ListAdd, T::Own, "", ""},
        {{"--xscreensaver-remove"}, K::ListRemove, T::Own, "", ""},
        {{"--xscreensaver-add", "--root"}, K::Error, T::Own, "", ""},
        {{"/s", "--xscreensaver-remove"}, K::Error, T::Own, "", ""},
        {{"--settings"}, K::Settings, T::Own, "", ""},
        {{"--settings", "--root"}, K::Error, T::Own, "", ""},
        {{"/c", "--settings"}, K::Error, T::Own, "", ""},
    };
    for (const auto& c : cases) {
        const auto cl = ParseCommandLine(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(cl.kind, c.kind) << joined;
        if (cl.kind == K::Hack) {
            EXPECT_EQ(cl.target, c.target) << joined;
            EXPECT_EQ(cl.windowId, c.windowId) << joined;
            EXPECT_EQ(cl.display, c.display) << joined;
            EXPECT_EQ(cl.options.showFrameRate, c.fps) << joined;
            EXPECT_EQ(cl.options.scale, c.scale) << joined;
        }
        if (cl.kind == K::Error) {
            EXPECT_FALSE(cl.error.empty()) << joined;
        }
    }
}

TEST(CommandLine, AHostSwitchWithAHackOptionSaysWhichOption) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"/s", "--display", ":99"}, "'/s' takes no option '--display'; for another X display, put DISPLAY=NAME"},
        {{"-s", "-fps"}, "'-s' takes no option '-fps'"},
        {{"s", "--root"}, "'s' takes no option '--root'"},
        {{"/p", "123", "--window-id", "5"}, "'/p' takes no option '--window-id'"},
        {{"/c:77", "--frobnicate"}, "'/c:77' takes no option '--frobnicate'"},
        // What is no host switch stays an unknown option.
        {{"/x", "--root"}, "unknown option '/x'"},
        {{"-root", "/s"}, "unknown option '/s'"},
    };
    for (const auto& [args, want] : cases) {
        const auto cl = ParseCommandLine(args);
        EXPECT_EQ(cl.kind, K::Error) << want;
        EXPECT_EQ(cl.error.rfind(want, 0), 0u) << cl.error;
    }
}

TEST(CommandLine, QuotedArgumentsStayOnOneLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "'plain'"},
        {"", "''"},
        {"two\nlines", "'two\\nlines'"},
        {"a\tb\rc", "'a\\tb\\rc'"},
        {"\x1b[2J\x1b]0;title\x07", "'\\x1b[2J\\x1b]0;title\\x07'"},
        {"del\x7f", "'del\\x7f'"},
        {"it's a \\", "'it\\'s a \\\\'"},
        {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80", "'caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80'"},  // UTF-8 stays
        {"csi\xc2\x9b" "31m", "'csi\\xc2\\x9b31m'"},  // C1 control U+009B
        {"bad\xff\xc3", "'bad\\xff\\xc3'"},           // no UTF-8
        {"over\xc0\xaf\xed\xa0\x80", "'over\\xc0\\xaf\\xed\\xa0\\x80'"},  // overlong, surrogate
        {std::string("nul\0x", 5), "'nul\\x00x'"},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(Quoted(text), want) << want;
    // Errors built from arguments are one line.
    const auto cl = ParseCommandLine({"--root", "--evil\n\x1b[31m"});
    ASSERT_EQ(cl.kind, K::Error);
    EXPECT_EQ(cl.error.find_first_of("\n\x1b"), std::string::npos) << cl.error;
}


TEST(Ini, Parses) {
    const auto ini = ParseIni(
        "\xEF\xBB\xBF; comment\n"
        "# another\n\n"
        "[ScreenSaverSample]\r\n"
        "  DispStr =  Hello there  \n"
        "SleepTime=250\n"
        "Quoted=\"  kept  \"\n"
        "Empty=\n"
        "[ Other ]\n"
        "dispstr=x\n"
        "[screensaversample]\n"
        "SleepTime=12\n");
    EXPECT_TRUE(ini.skipped.empty());
    const auto& sec = ini.sections.at("screensaversample");
    EXPECT_EQ(sec.at("dispstr"), "Hello there");
    EXPECT_EQ(sec.at("sleeptime"), "12");  // a later entry wins, sections merge
    EXPECT_EQ(sec.at("quoted"), "  kept  ");
    EXPECT_EQ(sec.at("empty"), "");
    EXPECT_EQ(ini.sections.at("other").at("dispstr"), "x");
}

TEST(Ini, SkipsWhatIsNotAnEntryAndKeepsTheRest) {
    using W = IniSkip::Why;
    struct Case {
        std::string text;
        std::vector<std::pair<size_t, W>> skipped;
        std::map<std::string, std::string> kept;  // section s
    };
    const Case cases[] = {
        {"A=before any section\n[S]\nB=1\n", {{1, W::OutsideSection}}, {{"b", "1"}}},
        {"[S]\njust words\nB=1\n", {{2, W::NotAnEntry}}, {{"b", "1"}}},
        {"[S]\n=no name\nB=1\n", {{2, W::NotAnEntry}}, {{"b", "1"}}},
        {"[S]\nB=1\n[Section\nA=1\n[S]\nC=2\n", {{3, W::BadSection}}, {{"b", "1"}, {"c", "2"}}},
        {"[S]\nB=1\n[]\nA=1\nwords\n", {{3, W::BadSection}, {5, W::NotAnEntry}}, {{"b", "1"}}},
        {"[S]\r\nB=1\r\nA=" + std::string(1, '\0') + "\r\n", {{3, W::NotAnEntry}}, {{"b", "1"}}},
        // The section line that breaks ends the section before it.
        {"[S]\nB=1\n[S\nB=2\n", {{3, W::BadSection}}, {{"b", "1"}}},
    };
    for (const auto& c : cases) {
        const auto ini = ParseIni(c.text);
        std::vector<std::pair<size_t, W>> skipped;
        for (const auto& s : ini.skipped) skipped.emplace_back(s.line, s.why);
        EXPECT_EQ(skipped, c.skipped) << c.text;
        const auto s = ini.sections.find("s");
        EXPECT_EQ(s == ini.sections.end() ? decltype(c.kept){} : s->second, c.kept) << c.text;
        EXPECT_EQ(ini.sections.count("section"), 0u) << c.text;
    }
}

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quellora_settings_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        folder_ = (dir_ / "cfg" / "Orvandel").string();
    }
    void TearDown() override {
        fs::remove_all(dir_);
    }
    void Write(const std::string& text) {
        fs::create_directories(folder_);
        std::ofstream(folder_ + "/settings.ini", std::ios::binary) << text;
    }
    std::optional<std::string> Read(SettingsFile& f, const std::string& name) {
        const auto v = f.ReadValue("Software\\Orvandel\\ScreenSaverSample", name);
        if (!v) return std::nullopt;
        EXPECT_EQ(v->type, KeyValue::Type::String);
        return v->text;
    }
    fs::path dir_;
    std::string folder_;
};

TEST_F(SettingsFileTest, OpeningCreatesOnlyTheFolderAndWritesNothing) {
    // Inside an existing configuration home the folder is made, with the
    // permissions the umask leaves, and stays empty.
    fs::create_directories(dir_ / "cfg");
    const mode_t mask = umask(022);
    umask(mask);
    SettingsFile f(folder_);
    EXPECT_FALSE(f.KeyExists("Software\\Orvandel\\"));
    EXPECT_TRUE(f.CreateKey("Software\\Orvandel\\"));
    EXPECT_TRUE(fs::is_directory(folder_));
    EXPECT_TRUE(fs::is_empty(folder_));
    struct stat st {};
    ASSERT_EQ(stat(folder_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0777u & ~mask);
    EXPECT_TRUE(f.KeyExists("SOFTWARE\\orvandel"));
    EXPECT_FALSE(f.KeyExists("Software\\Orvandel\\ScreenSaverSample"));
    EXPECT_FALSE(Read(f, "DispStr"));

    // Without a configuration home nothing is built: the defaults stand.
    fs::remove_all(dir_ / "cfg");
    SettingsFile none(folder_);
    EXPECT_FALSE(none.CreateKey("Software\\Orvandel\\"));
    EXPECT_FALSE(fs::exists(dir_ / "cfg"));
    EXPECT_FALSE(Read(none, "DispStr"));
}

TEST_F(SettingsFileTest, ReadsEntriesAsStringsWhateverTheCase) {
    Write("[screensaversample]\ndispstr=Hi\nSleepTime = 250\n");
    SettingsFile f(folder_);
    EXPECT_TRUE(f.KeyExists("Software\\Orvandel\\ScreenSaverSample"));
    EXPECT_EQ(Read(f, "DispStr"), "Hi");
    EXPECT_EQ(Read(f, "SleepTime"), "250");
    EXPECT_FALSE(Read(f, "Missing"));
    EXPECT_FALSE(f.ReadValue("Software\\Orvandel\\", "DispStr"));
}

TEST_F(SettingsFileTest, KeysOutsideTheSettingsHaveNoEquivalent) {
    Write("[ScreenSaverSample]\nDispStr=Hi\n");
    SettingsFile f(folder_);
    EXPECT_FALSE(f.KeyExists("Control Panel\\desktop"));
    EXPECT_FALSE(f.ReadValue("Control Panel\\desktop", "ScreenSaveUsePassword"));
    EXPECT_FALSE(f.CreateKey("Software\\Other\\"));
    EXPECT_FALSE(f.ReadValue("Software\\Orvandel\\ScreenSaverSample\\Deeper", "DispStr"));
}

TEST_F(SettingsFileTest, BadFilesReadAsMissingAndSaySo) {
    struct Bad {
        const char* what;
        std::function<void(const std::string& path)> make;
        std::string problem;  // PATH stands for the file's path
    };
    const Bad cases[] = {
        {"oversized",
         [](const std::string& p) {
             std::ofstream(p) << "[ScreenSaverSample]\nDispStr=Hi\n;" << std::string(kMaxSettingsFileBytes, 'x');
         },
         "'PATH' is larger than 64 KiB; the defaults stand"},
        {"a folder", [](const std::string& p) { fs::create_directories(p); }, "'PATH' is not a file; the defaults stand"},
        {"a FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0600); }, "'PATH' is not a file; the defaults stand"},
        {"unreadable",
         [](const std::string& p) {
             std::ofstream(p) << "[ScreenSaverSample]\nDispStr=Hi\n";
             chmod(p.c_str(), 0);
         },
         "cannot read 'PATH': Permission denied; the defaults stand"},
        {"a link to itself", [](const std::string& p) { symlink(p.c_str(), p.c_str()); },
         "cannot read 'PATH': Too many levels of symbolic links; the defaults stand"},
    };
    for (const auto& c : cases) {
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        const std::string path = folder_ + "/settings.ini";
        c.make(path);
        if (std::string(c.what) == "unreadable" && access(path.c_str(), R_OK) == 0) continue;  // root reads anyway
        SettingsFile f(folder_, true);
        EXPECT_TRUE(f.CreateKey("Software\\Orvandel\\")) << c.what;
        EXPECT_FALSE(Read(f, "DispStr")) << c.what;
        const auto read = ReadSettingsFile(path);
        EXPECT_TRUE(read.sections.empty()) << c.what;
        std::string problem = c.problem;
        problem.replace(problem.find("PATH"), 4, path);
        EXPECT_EQ(read.problems, std::vector<std::string>{problem}) << c.what;
    }
    // A file (or folder) that is not there says nothing.
    fs::remove_all(folder_);
    EXPECT_TRUE(ReadSettingsFile(folder_ + "/settings.ini").problems.empty());
    fs::create_directories(folder_);
    EXPECT_TRUE(ReadSettingsFile(folder_ + "/settings.ini").problems.empty());
}

TEST_F(SettingsFileTest, SaysWhatWasNotUsedAndWhatStands) {
    const std::string head = "[ScreenSaverSample]\n";
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {head + "garbage line\nIdleTimeout=5\n", {"settings.ini line 2 is not an entry; skipped"}},
        {"IdleTimeout=5\n" + head, {"settings.ini line 1 is an entry outside any section; skipped"}},
        {head + "[Other\nScale=2\n", {"settings.ini line 2 is not a section line; skipped, with the entries under it"}},
        {head + "IdleTimeout=0\nScale=9\nMonitors=left\n",
         {"settings.ini: Scale=9 is not auto or 1 to 8; auto stands",
          "settings.ini: Monitors=left is not all or primary; all stands",
          "settings.ini: IdleTimeout=0 is not a whole number of seconds from 1 to 86400; 600 stands"}},
        {head + "IdleTimeout=10m\nScale = 2.5\n",
         {"settings.ini: Scale=2.5 is not auto or 1 to 8; auto stands",
          "settings.ini: IdleTimeout=10m is not a whole number of seconds from 1 to 86400; 600 stands"}},
        // Whatever the value holds reaches the terminal as plain text on one line.
        {head + "Monitors=\x1b[31mleft\n", {"settings.ini: Monitors='\\x1b[31mleft' is not all or primary; all stands"}},
        {head + "Monitors=" + std::string(50, 'x') + "\n",
         {"settings.ini: Monitors='" + std::string(40, 'x') + "'... is not all or primary; all stands"}},
        // Good values, blank ones (the default asked for) and other sections say nothing.
        {head + "Scale=AUTO\nMonitors= primary\nIdleTimeout=86400\n", {}},
        {head + "Scale=\nMonitors=\nIdleTimeout=\n[Other]\nScale=9\nScael=2\n", {}},
        // A name that is no setting: kept and said, with the ones that are,
        // in any case; the known ones whatever their case say nothing.
        {head + "scale=2\n Scael = 2\nDISPSTR=x\nsleeptime=3\nidletimeout=60\nmonitors=all\n",
         {"settings.ini line 3: Scael is not a setting Quellora knows (it knows Scale, Monitors, IdleTimeout, "
          "DispStr and SleepTime); left as it is"}},
        // Under a section line that is no section's it is said with that line.
        {head + "[Bad\nScael=2\n", {"settings.ini line 2 is not a section line; skipped, with the entries under it"}},
        {"[Other]\nScael=1\n[screensaversample]\nSCAEL=2\n" + std::string("x\x1b=1\n"),
         {"settings.ini line 4: SCAEL is not a setting Quellora knows (it knows Scale, Monitors, IdleTimeout, "
          "DispStr and SleepTime); left as it is",
          "settings.ini line 5: 'x\\x1b' is not a setting Quellora knows (it knows Scale, Monitors, IdleTimeout, "
          "DispStr and SleepTime); left as it is"}},
        {head + "a\nb\nc\nd\ne\nf\ng\nScale=0\n",
         {"settings.ini line 2 is not an entry; skipped", "settings.ini line 3 is not an entry; skipped",
          "settings.ini line 4 is not an entry; skipped", "settings.ini line 5 is not an entry; skipped",
          "settings.ini line 6 is not an entry; skipped", "settings.ini: 2 more lines are not entries; skipped",
          "settings.ini: Scale=0 is not auto or 1 to 8; auto stands"}},
    };
    for (const auto& [text, problems] : cases) {
        Write(text);
        EXPECT_EQ(ReadSettingsFile(folder_ + "/settings.ini").problems, problems) << text;
    }
    // Reading never changes the file.
    Write(head + "garbage\nScale=9\n");
    SettingsFile f(folder_, true);
    EXPECT_EQ(Read(f, "Scale"), "9");  // the reader falls back to the default itself
    std::ifstream in(folder_ + "/settings.ini");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), head + "garbage\nScale=9\n");
}

TEST_F(SettingsFileTest, EachProblemIsSaidOnceOnStderrForEachVersionOfTheFile) {
    // A value of its own, so that no other test has said it already.
    Write("[ScreenSaverSample]\nMonitors=once-" + std::to_string(getpid()) + "\nIdleTimeout=5\n");
    const std::string line = "quellora: settings.ini: Monitors=once-" + std::to_string(getpid()) +
                             " is not all or primary; all stands\n";
    testing::internal::CaptureStderr();
    SettingsFile(folder_, true).ReadValue("Software\\Orvandel\\ScreenSaverSample", "Monitors");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    SettingsFile f(folder_);
    EXPECT_EQ(Read(f, "IdleTimeout"), "5");
    EXPECT_EQ(Read(f, "Monitors"), "once-" + std::to_string(getpid()));
    SettingsFile g(folder_);
    EXPECT_TRUE(g.KeyExists("Software\\Orvandel\\ScreenSaverSample"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    // The file changed, the same text in a new file renamed into place (as
    // the settings window saves): said again, once.
    const std::string path = folder_ + "/settings.ini";
    const auto replace = [&] {
        { std::ofstream(path + ".new", std::ios::binary) << "[ScreenSaverSample]\nMonitors=once-" << getpid() << "\n"; }
        fs::rename(path + ".new", path);
    };
    replace();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Read(f, "Monitors"), "once-" + std::to_string(getpid()));
    EXPECT_EQ(Read(g, "Monitors"), "once-" + std::to_string(getpid()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    // What was said is passed on to the programs started from now on (the
    // watcher's savers), by the file's identity.
    PassOnWhatWasSaid();
    ASSERT_NE(std::getenv(kSaidVariable), nullptr);
    EXPECT_EQ(std::getenv(kSaidVariable), ReadSettingsFile(path).identity);
    // Started so, a program says nothing of that file, and says the next.
    replace();
    setenv(kSaidVariable, ReadSettingsFile(path).identity.c_str(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Read(f, "Monitors"), "once-" + std::to_string(getpid()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    replace();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Read(f, "Monitors"), "once-" + std::to_string(getpid()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    unsetenv(kSaidVariable);
}

TEST_F(SettingsFileTest, ALineThatIsNotAnEntryLeavesTheOthersStanding) {
    const std::pair<const char*, std::string> cases[] = {
        {"a bad line before", "[ScreenSaverSample]\ngarbage line\nIdleTimeout=5\n"},
        {"a bad line after", "[ScreenSaverSample]\nIdleTimeout=5\ngarbage line\n"},
        {"a bad line before the section", "garbage line\n[ScreenSaverSample]\nIdleTimeout=5\n"},
        {"an entry outside any section", "IdleTimeout=9\n[ScreenSaverSample]\nIdleTimeout=5\n"},
        {"an entry without a name", "[ScreenSaverSample]\n= 7\nIdleTimeout=5\n"},
        {"a zero byte in a line", "[ScreenSaverSample]\nIdleTimeout=5\nScale=" + std::string(1, '\0') + "2\n"},
        {"a broken section line and its entries",
         "[ScreenSaverSample]\nIdleTimeout=5\n[ScreenSaverSample\nIdleTimeout=7\n"},
    };
    for (const auto& [what, text] : cases) {
        Write(text);
        SettingsFile f(folder_);
        EXPECT_EQ(Read(f, "IdleTimeout"), "5") << what;
        EXPECT_FALSE(Read(f, "Scale")) << what;
    }
}

TEST_F(SettingsFileTest, AFolderThatCantBeMadeMeansNoKey) {
    std::ofstream(dir_ / "plain") << "a file where a folder should be";
    SettingsFile f((dir_ / "plain" / "Orvandel").string());
    EXPECT_FALSE(f.CreateKey("Software\\Orvandel\\"));
    EXPECT_FALSE(f.ReadValue("Software\\Orvandel\\ScreenSaverSample", "DispStr"));
}

TEST(SettingsFolder, FollowsXdgConfigHome) {
    const char* oldXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = oldXdg ? oldXdg : "";
    setenv("XDG_CONFIG_HOME", "/some/where", 1);
    EXPECT_EQ(SettingsFile::DefaultFolder(), "/some/where/Orvandel");
    setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        EXPECT_EQ(SettingsFile::DefaultFolder(), std::string(home) + "/.config/Orvandel");
    }
    if (oldXdg)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// The system's list, as an app-defaults file has it.
const std::string kDefaults =
    "! XScreenSaver\n"
    "*timeout:\t0:10:00\n"
    "*programs:\t\t\t\t\t\t\t      \\\n"
    "\t\t\t\tmaze --root\t\t\t\t    \\n\\\n"
    "- GL: \t\t\t\tsuperquadrics --root\t\t\t    \\n\\\n"
    "\t\t\t\tunicode --root\t\t\t    \\n\n"
    "\n*lock:\tFalse\n";

// A file xscreensaver-settings wrote and a user then commented.
const std::string kCustomised =
    "# XScreenSaver Preferences File\n"
    "timeout:\t0:05:00\n"
    "mode:\t\tone\n"
    "selected:\t1\n"
    "! my own list\n"
    "programs:\t\t\t\t\t\t\t\t      \\\n"
    "\t\t\t\tmaze -root\t\t\t\t\t    \\n\\\n"
    "- GL: \t\t\t\tsuperquadrics -root\t\t\t    \\n\\\n"
    "-\t\t\t\t\"Noseguy\" noseguy -root\t\t\t    \\n\\\n"
    "\t\t\t\tqix -root -solid\t\t\t    \\n\\\n"
    "\n"
    "\n"
    "pointerPollTime:    0:00:05\n";

std::vector<std::string> EntryTexts(const std::string& text) {
    std::vector<std::string> out;
    const auto list = ParsePrograms(text);
    if (list)
        for (const auto& e : list->entries) out.push_back(e.text);
    return out;
}

TEST(XScreenSaverList, AddsOneLineBeforeTheListEnds) {
    const ListEdit add = AddQuellora(kCustomised, kDefaults, "quellora");
    ASSERT_EQ(add.result, ListEdit::Result::Changed);
    std::string expected = kCustomised;
    expected.insert(expected.find("\n\n\npointer") + 1, "  \"Quellora\"  quellora --root \\n\\\n");
    EXPECT_EQ(add.text, expected);
}

TEST(XScreenSaverList, AddKeepsEveryEntryAndRemoveGivesTheTextBack) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> before;  // the entries Quellora follows
    };
    std::string longList = "programs: \\\n";
    std::vector<std::string> longEntries;
    for (int i = 0; i < 300; ++i) {
        longList += "  hack" + std::to_string(i) + " -root \\n\\\n";
        longEntries.push_back("hack" + std::to_string(i) + " -root");
    }
    longList += "\n";
    const std::vector<std::string> system = {"maze --root", "- GL: \t\t\t\tsuperquadrics --root", "unicode --root"};
    const Case cases[] = {
        {"customised", kCustomised,
         {"maze -root", "- GL: \t\t\t\tsuperquadrics -root", "-\t\t\t\t\"Noseguy\" noseguy -root", "qix -root -solid"}},
        {"long list", longList, longEntries},
        {"one line", "lock: False\nprograms:\t\"Other\" other --root\t\\n\nfade: True\n", {"\"Other\" other --root"}},
        {"last entry without \\n", "programs: \\\n  maze -root \\n\\\n  qix -root\n", {"maze -root", "qix -root"}},
        {"no blank line after the last", "programs: \\\n  maze -root \\n\\\n  qix -root \\n\nlock: True\n",
         {"maze -root", "qix -root"}},
        {"CRLF", "programs: \\\r\n  maze -root \\n\\\r\n\r\nlock: True\r\n", {"maze -root"}},
        {"no newline at the end", "programs: \\\n  maze -root \\n\\\n  qix -root", {"maze -root", "qix -root"}},
        {"CR and no newline at the end", "programs: \\\n  maze -root \\n\\\n  qix -root\r", {"maze -root", "qix -root"}},
        {"empty list", "programs:\n", {}},
        {"no list: the system's", "timeout: 0:01:00\n# mine\n", system},
        {"no list, no newline at the end", "timeout: 0:01:00", system},
        {"no file", "", system},
    };
    for (const auto& c : cases) {
        const ListEdit add = AddQuellora(c.text, kDefaults, "/opt/q/quellora");
        ASSERT_EQ(add.result, ListEdit::Result::Changed) << c.what << ": " << add.error;
        // Only bytes added, all in one place.
        size_t prefix = 0, suffix = 0;
        while (prefix < c.text.size() && add.text[prefix] == c.text[prefix]) ++prefix;
        while (suffix < c.text.size() - prefix && add.text[add.text.size() - 1 - suffix] == c.text[c.text.size() - 1 - suffix])
            ++suffix;
        EXPECT_EQ(prefix + suffix, c.text.size()) << c.what;

        std::vector<std::string> expected = c.before;
        expected.push_back("\"Quellora\"  /opt/q/quellora --root");
        EXPECT_EQ(EntryTexts(add.text), expected) << c.what;
        EXPECT_EQ(AddQuellora(add.text, kDefaults, "/opt/q/quellora").result, ListEdit::Result::Unchanged) << c.what;
        const ListEdit remove = RemoveQuellora(add.text, kDefaults, "/opt/q/quellora");
        ASSERT_EQ(remove.result, ListEdit::Result::Changed) << c.what;
        EXPECT_EQ(remove.text, c.text) << c.what;
    }
}

TEST(XScreenSaverList, AnEntryThatRunsQuelloraIsKeptAsItIs) {
    // (text, the text after Remove): whoever wrote it, the entry goes with
    // the lines it has to itself, and no other byte changes.
    const std::string settingsTwoLines =  // xscreensaver-settings breaks a long entry over two lines
        "\t\t\t\t/usr/local/libexec/xscreensaver/quellora      \\\n"
        "\t\t\t\t  --root\t\t\t\t    \\n\\\n";
    const std::pair<std::string, std::string> cases[] = {
        {"programs: \\\n  maze -root \\n\\\n  \"Quellora\"  quellora --root \\n\\\n\n",
         "programs: \\\n  maze -root \\n\\\n\n"},
        {"programs: \\\n  maze -root \\n\\\n-  \"Mine\" quellora --root --fps \\n\\\n  qix -root \\n\\\n\n",
         "programs: \\\n  maze -root \\n\\\n  qix -root \\n\\\n\n"},
        {"programs: \\\n  GL: /usr/libexec/xscreensaver/quellora -root \\n\\\n  maze -root \\n\\\n\n",
         "programs: \\\n  maze -root \\n\\\n\n"},
        {"programs:\t\t\\\n\t\t\t\tmaze -root\t\\n\\\n" + settingsTwoLines + "\t\t\t\tqix -root\t\\n\\\n\n",
         "programs:\t\t\\\n\t\t\t\tmaze -root\t\\n\\\n\t\t\t\tqix -root\t\\n\\\n\n"},
        {"programs:\t\t\\\n\t\t\t\tmaze -root\t\\n\\\n" + settingsTwoLines + "\n",
         "programs:\t\t\\\n\t\t\t\tmaze -root\t\\n\\\n\n"},
        // Switched off, over three lines, the last of the list.
        {"programs: \\\r\n  maze -root \\n\\\r\n-\t\"Quellora\" \\\r\n  /opt/q/quellora \\\r\n  --root\r\nlock: False\r\n",
         "programs: \\\r\n  maze -root \\n\r\nlock: False\r\n"},
        // Two of them, one after the other at the end, and one before.
        {"programs: \\\n  quellora -root \\n\\\n  maze -root \\n\\\n" + settingsTwoLines + "  quellora --root",
         "programs: \\\n  maze -root \\n"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(AddQuellora(text, kDefaults, "quellora").result, ListEdit::Result::Unchanged) << text;
        const ListEdit remove = RemoveQuellora(text, kDefaults, "quellora");
        ASSERT_EQ(remove.result, ListEdit::Result::Changed) << text << remove.error;
        EXPECT_EQ(remove.text, expected) << text;
    }
    // A program whose name only ends in quellora is another one.
    EXPECT_EQ(AddQuellora("programs: notquellora -root \\n\n", kDefaults, "quellora").result, ListEdit::Result::Changed);
    // Nothing to remove, nothing changed.
    EXPECT_EQ(RemoveQuellora(kCustomised, kDefaults, "quellora").result, ListEdit::Result::Unchanged);
}

TEST(XScreenSaverList, RefusesTextsItCannotEditSafely) {
    struct Case {
        const char* what;
        std::string text;
    };
    const std::string entry = "programs: \"Mine\" quellora -root \\n\n";
    const Case cases[] = {
        {"zero byte", entry + std::string(1, '\0')},
        {"the list never ends", "programs: \\\n  maze -root \\n\\\n  \"Mine\" quellora -root \\n\\"},
        {"two lists", entry + "programs: qix -root \\n\n"},
        {"too large", entry + "#" + std::string(kMaxXScreenSaverFileBytes, 'x') + "\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AddQuellora(c.text, kDefaults, "quellora").result, ListEdit::Result::Failed) << c.what;
        EXPECT_EQ(RemoveQuellora(c.text, kDefaults, "quellora").result, ListEdit::Result::Failed) << c.what;
    }
    // The system's list would join a last line that goes on.
    EXPECT_EQ(AddQuellora("timeout: 0:01:00 \\", kDefaults, "quellora").result, ListEdit::Result::Failed);
    EXPECT_EQ(AddQuellora("timeout: 0:01:00 \\\r", kDefaults, "quellora").result, ListEdit::Result::Failed);
    // Quellora's entry shares its line with another: no line can go.
    EXPECT_EQ(RemoveQuellora("programs: \"Mine\" quellora -root \\n maze -root \\n\n", kDefaults, "quellora").result,
              ListEdit::Result::Failed);
    // A command with a blank would need quoting for the daemon's shell.
    EXPECT_EQ(AddQuellora(kCustomised, kDefaults, "/my hacks/quellora").result, ListEdit::Result::Failed);
}

// Files near the size limit, with the most entries a file can have: each
// edit reads the text once (a remove that re-read it for every entry ran for
// hours, or out of memory, on these).
TEST(XScreenSaverList, ListsUpToTheSizeLimitAreEdited) {
    std::string many = "programs: \\\n", others = "programs: \\\n";
    std::vector<std::string> kept;
    for (int i = 0; many.size() < kMaxXScreenSaverFileBytes - 64; ++i) {
        const std::string hack = "h" + std::to_string(i) + " -r";
        const std::string line = i % 3 ? "  quellora -root \\n\\\n" : "  " + hack + " \\n\\\n";
        many += line;
        if (i % 3 == 0) {
            others += line;
            kept.push_back(hack);
        }
    }
    many += "\n";
    others += "\n";
    ASSERT_GT(many.size(), 1000000u);
    const ListEdit remove = RemoveQuellora(many, kDefaults, "quellora");
    ASSERT_EQ(remove.result, ListEdit::Result::Changed) << remove.error;
    EXPECT_EQ(remove.text, others);
    EXPECT_EQ(EntryTexts(remove.text), kept);

    // Add and remove on a list of only other hacks, as long as a file can hold.
    std::string full = "programs: \\\n";
    while (full.size() < kMaxXScreenSaverFileBytes - 64) full += "  maze -root \\n\\\n";
    full += "\n";
    const ListEdit add = AddQuellora(full, kDefaults, "quellora");
    ASSERT_EQ(add.result, ListEdit::Result::Changed);
    const ListEdit back = RemoveQuellora(add.text, kDefaults, "quellora");
    ASSERT_EQ(back.result, ListEdit::Result::Changed);
    EXPECT_EQ(back.text, full);
}

TEST(XScreenSaverList, NamesTheProgramByNameInTheHackFolder) {
    EXPECT_EQ(HackCommand("/usr/libexec/xscreensaver/quellora", "/usr/libexec/xscreensaver"), "quellora");
    EXPECT_EQ(HackCommand("/opt/q/libexec/xscreensaver/quellora", "/usr/libexec/xscreensaver"),
              "/opt/q/libexec/xscreensaver/quellora");
    EXPECT_EQ(HackCommand("/usr/libexec/xscreensaver-other/quellora", "/usr/libexec/xscreensaver"),
              "/usr/libexec/xscreensaver-other/quellora");
}

class XScreenSaverFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("quellora_xss_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / ".xscreensaver").string();
        defaults_ = (dir_ / "XScreenSaver").string();
        Write(defaults_, kDefaults);
    }
    void TearDown() override { fs::remove_all(dir_); }
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string Read(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // The processes are those of a folder of the test's own (none unless a
    // test makes some), whatever runs on the machine.
    ListCommandResult Run(bool add) {
        return EditXScreenSaverFile(add, path_, defaults_, "quellora", (dir_ / "proc").string());
    }
    // The names in the folder besides the defaults: no temporary file left.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename() != "XScreenSaver" && e.path().filename() != "proc")
                names.push_back(e.path().filename().string());
        return names;
    }
    fs::path dir_;
    std::string path_, defaults_;
};

TEST_F(XScreenSaverFileTest, FreshHomeGetsTheSystemsListAndLosesItAgain) {
    const auto add = Run(true);
    EXPECT_EQ(add.exitCode, 0) << add.message;
    EXPECT_TRUE(add.changed);
    const std::vector<std::string> expected = {"maze --root", "- GL: \t\t\t\tsuperquadrics --root", "unicode --root",
                                               "\"Quellora\"  quellora --root"};
    EXPECT_EQ(EntryTexts(Read(path_)), expected);
    EXPECT_EQ(Run(true).changed, false);
    const auto remove = Run(false);
    EXPECT_EQ(remove.exitCode, 0) << remove.message;
    EXPECT_FALSE(fs::exists(path_));
    EXPECT_TRUE(Names().empty());
}

TEST_F(XScreenSaverFileTest, CustomisedFileKeepsItsBytesAndMode) {
    Write(path_, kCustomised);
    chmod(path_.c_str(), 0640);
    ASSERT_EQ(Run(true).exitCode, 0);
    EXPECT_EQ(EntryTexts(Read(path_)).back(), "\"Quellora\"  quellora --root");
    struct stat st {};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    ASSERT_EQ(Run(false).exitCode, 0);
    EXPECT_EQ(Read(path_), kCustomised);
    EXPECT_EQ(Names(), std::vector<std::string>{".xscreensaver"});
}

TEST_F(XScreenSaverFileTest, ALinkIsFollowed) {
    Write((dir_ / "dotfiles").string(), kCustomised);
    fs::create_symlink(dir_ / "dotfiles", path_);
    ASSERT_EQ(Run(true).exitCode, 0);
    EXPECT_TRUE(fs::is_symlink(path_));
    EXPECT_NE(Read(path_), kCustomised);
    ASSERT_EQ(Run(false).exitCode, 0);
    EXPECT_EQ(Read((dir_ / "dotfiles").string()), kCustomised);
}

TEST_F(XScreenSaverFileTest, FilesThatCantBeReadOrParsedStayAsTheyAre) {
    struct Bad {
        const char* what;
        std::function<void(const std::string& path)> make;
    };
    const Bad cases[] = {
        {"malformed", [](const std::string& p) { Write(p, "programs: \\\n  maze -root \\n\\"); }},
        {"binary", [](const std::string& p) { Write(p, std::string("\x7f" "ELF\0\0\0", 7)); }},
        {"a folder", [](const std::string& p) { fs::create_directories(p); }},
        {"unreadable",
         [](const std::string& p) {
             Write(p, kCustomised);
             chmod(p.c_str(), 0);
         }},
    };
    for (const auto& c : cases) {
        fs::remove_all(path_);
        c.make(path_);
        if (std::string(c.what) == "unreadable" && access(path_.c_str(), R_OK) == 0) continue;  // root reads anyway
        const std::string before = fs::is_regular_file(path_) ? Read(path_) : "";
        for (const bool add : {true, false}) {
            const auto r = Run(add);
            EXPECT_EQ(r.exitCode, 1) << c.what;
            EXPECT_FALSE(r.changed) << c.what;
            EXPECT_EQ(r.message.find('\n'), std::string::npos) << c.what;
            EXPECT_NE(r.message.find(".xscreensaver"), std::string::npos) << c.what;
        }
        if (fs::is_regular_file(path_)) {
            EXPECT_EQ(Read(path_), before) << c.what;
        }
        EXPECT_EQ(Names(), std::vector<std::string>{".xscreensaver"}) << c.what;
    }
}

// xscreensaver-settings saves the list it read when it started, so a change
// made while it is open would be lost: none is made, and the line says why.
TEST_F(XScreenSaverFileTest, AnOpenSettingsWindowStopsTheChange) {
    const fs::path proc = dir_ / "proc";
    struct Process {
        const char* exe;    // what it runs ("": not readable)
        std::string argv0;  // the name it was started by
        bool mine;
        bool stops;
    };
    const Process cases[] = {
        {"/usr/bin/xscreensaver-settings", "xscreensaver-settings", true, true},
        {"/opt/x/bin/xscreensaver-settings", "/opt/x/bin/xscreensaver-settings", true, true},
        {"/usr/bin/xscreensaver-settings", "xscreensaver-demo", true, true},  // a link to it, on Debian
        {"", "xscreensaver-demo", true, true},
        {"/usr/bin/xscreensaver", "xscreensaver", true, false},  // the daemon reads the file again itself
        {"/usr/bin/xscreensaver-settings", "xscreensaver-settings", false, false},  // someone else's
    };
    for (const auto& c : cases) {
        fs::remove_all(proc);
        fs::create_directories(proc / "self");  // not a process
        const fs::path p = proc / "4321";
        fs::create_directories(p);
        if (*c.exe) fs::create_symlink(c.exe, p / "exe");
        Write((p / "cmdline").string(), c.argv0 + std::string("\0--debug\0", 9));
        if (!c.mine) {
            if (geteuid() != 0) continue;  // only root can make another user's
            ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
        }
        const std::string what = c.argv0 + (c.mine ? "" : " of another user");
        const std::string name = c.argv0 == "xscreensaver-demo" && *c.exe ? "xscreensaver-settings"
                                                                          : fs::path(c.argv0).filename().string();
        EXPECT_EQ(RunningSettingsTool(proc.string()), c.stops ? name + " (process 4321)" : "") << what;
        Write(path_, kCustomised);
        const auto add = Run(true);
        EXPECT_EQ(add.exitCode, c.stops ? 1 : 0) << what;
        if (c.stops) {
            EXPECT_EQ(add.message.rfind("close " + name + " (process 4321) first", 0), 0u) << add.message;
            EXPECT_EQ(add.message.find('\n'), std::string::npos);
            EXPECT_EQ(Read(path_), kCustomised) << what;
        }
    }
    // Remove too; with nothing to change nothing is lost, whatever is open.
    fs::remove_all(proc);
    fs::create_directories(proc / "77");
    fs::create_symlink("/usr/bin/xscreensaver-settings", proc / "77" / "exe");
    const std::string added = AddQuellora(kCustomised, kDefaults, "quellora").text;
    Write(path_, added);
    EXPECT_EQ(Run(false).exitCode, 1);
    EXPECT_EQ(Read(path_), added);
    Write(path_, kCustomised);
    EXPECT_EQ(Run(false).exitCode, 0);

    // A real process of that name among this machine's.
    const fs::path fake = dir_ / "xscreensaver-settings";
    fs::copy_file("/bin/sleep", fake);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        execl(fake.c_str(), fake.c_str(), "60", static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string want = "xscreensaver-settings (process " + std::to_string(pid) + ")";
    std::string found;
    for (int i = 0; i < 500 && found != want; ++i) {  // until the exec has happened
        found = RunningSettingsTool();
        if (found != want) usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(found, want);
}

// The temporary file beside .xscreensaver never outlives the program: a
// signal that ends it waits until the file is renamed or removed, and the
// next run removes what a SIGKILL left.
TEST_F(XScreenSaverFileTest, AKilledRunLeavesNoTemporaryFile) {
    const pid_t dead = fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    // A dead process's, an earlier process's with this one's number, one of
    // a process that runs (init), and a name of another pattern.
    const std::string alive = ".xscreensaver.quellora-1-0";
    for (const auto& name : {".xscreensaver.quellora-" + std::to_string(dead) + "-3",
                             ".xscreensaver.quellora-" + std::to_string(getpid()) + "-0", alive,
                             std::string(".xscreensaver.quellora-x-1")})
        Write((dir_ / name).string(), "partial");
    Write(path_, kCustomised);
    const auto first = Run(true);
    ASSERT_EQ(first.exitCode, 0) << first.message;
    std::vector<std::string> names = Names();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".xscreensaver", alive, ".xscreensaver.quellora-x-1"}));
    fs::remove(dir_ / alive);
    fs::remove(dir_ / ".xscreensaver.quellora-x-1");

    // A large file, added and removed over and over, ended by signals at
    // random moments: never a temporary file left, never a partial file.
    std::string big = kCustomised;
    while (big.size() < 900000) big += "! " + std::string(76, 'x') + "\n";
    const std::string added = AddQuellora(big, kDefaults, "quellora").text;
    Write(path_, big);
    srand(static_cast<unsigned>(getpid()));
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    for (int round = 0; round < 24; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (bool add = true;; add = !add) Run(add);
        }
        usleep(static_cast<useconds_t>(rand() % 30000));
        kill(child, signals[round % 3]);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(Names(), std::vector<std::string>{".xscreensaver"}) << "round " << round;
        const std::string now = Read(path_);
        EXPECT_TRUE(now == big || now == added) << "round " << round;
    }
}

// The hold of the ending signals covers every thread of the program, not
// only the one that writes: a toolkit's thread that takes a SIGTERM while the
// file is written does not end the program then, and the signal ends it once
// the hold is over.
TEST(HoldEndingSignals, HoldsInEveryThread) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(report[0]);
            // A thread of its own, made before the hold (so with the signals
            // open), sends the signal to the program on a word.
            int go[2], done[2];
            if (pipe(go) != 0 || pipe(done) != 0) _exit(2);
            std::thread other([&] {
                char c;
                if (read(go[0], &c, 1) != 1) return;
                kill(getpid(), signal);  // to the process: taken by this thread, the one that has it open
                (void)!write(done[1], "d", 1);
            });
            {
                const HoldEndingSignals hold;
                (void)!write(go[1], "g", 1);
                char c;
                if (read(done[0], &c, 1) == 1) (void)!write(report[1], "held", 4);
                other.join();
            }
            (void)!write(report[1], " and after", 10);
            _exit(0);
        }
        close(report[1]);
        std::string said;
        char buf[64];
        ssize_t n;
        while ((n = read(report[0], buf, sizeof buf)) > 0) said.append(buf, static_cast<size_t>(n));
        close(report[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_EQ(said, "held") << strsignal(signal);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << strsignal(signal) << " " << status;
    }
}

TEST_F(XScreenSaverFileTest, AnotherUsersFileOrHomeIsLeftAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can make another user's files";
    ASSERT_EQ(chown(dir_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Run(true).exitCode, 1);
    EXPECT_FALSE(fs::exists(path_));
    ASSERT_EQ(chown(dir_.c_str(), 0, 0), 0);
    Write(path_, kCustomised);
    ASSERT_EQ(chown(path_.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Run(true).exitCode, 1);
    EXPECT_EQ(Read(path_), kCustomised);
}

TEST_F(XScreenSaverFileTest, AFolderThatCantBeWrittenLeavesTheFileAlone) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    Write(path_, kCustomised);
    chmod(dir_.c_str(), 0555);
    const auto r = Run(true);
    chmod(dir_.c_str(), 0755);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(Read(path_), kCustomised);
}

// What the server reads for pixel (x, y) of a packed image: the bit the
// What a started program says on its stderr, to its end.
std::string SaidToEnd(int fd) {
    std::string said;
    pollfd p{fd, POLLIN, 0};
    char buf[256];
    for (ssize_t n = 1; n != 0 && poll(&p, 1, 10000) == 1;) {
        n = read(fd, buf, sizeof buf);
        if (n > 0) said.append(buf, static_cast<size_t>(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    }
    return said;
}

// The descriptors above stderr that a process has open.
std::vector<int> OpenFds(pid_t pid) {
    std::vector<int> fds;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        if (const int fd = std::stoi(e.path().filename().string()); fd > 2) fds.push_back(fd);
    std::sort(fds.begin(), fds.end());
    return fds;
}

// Started programs, each reaped: a missing one is a clear error, leaving no
// child; a started one its pid and exit status; its stderr through a pipe;
// its signals as the parent's are not (none blocked, none ignored but those
// it keeps).
TEST(StartChild, StartsReportsAndPipes) {
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> args;
        const sigset_t* defaults;
        std::string error;  // when it can't be started
        int exitCode;
        std::string said;   // on its stderr
    };
    const std::string status = "exec grep -E '^Sig(Blk|Ign)' /proc/self/status >&2";
    const Case cases[] = {
        {"missing", "/no/such/program", {"x"}, nullptr, "No such file or directory", 0, ""},
        {"missing on the PATH", "quellora-no-such-program", {"x"}, nullptr, "No such file or directory", 0, ""},
        {"not a program", "/dev/null", {"x"}, nullptr, "Permission denied", 0, ""},
        {"its status", "/bin/sh", {"sh", "-c", "exit 3"}, nullptr, "", 3, ""},
        {"on the PATH", "sh", {"sh", "-c", "echo \"$0\" >&2", "named"}, nullptr, "", 0, "named\n"},
        {"signals back", "/bin/sh", {"sh", "-c", status}, nullptr, "", 0,
         "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"},
        // Only those given: SIGUSR1 stays ignored, as any other this
        // process ignores; SIGUSR2 not.
        {"signals given", "/bin/sh", {"sh", "-c", status}, &usr2, "", 0, "SigBlk:\t0000000000000000\nSigIgn:\t"},
    };
    struct sigaction ignore {}, was1{}, was2{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR1, &ignore, &was1);
    sigaction(SIGUSR2, &ignore, &was2);
    const std::string ignored = [] {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("SigIgn:\t", 0) == 0) return line.substr(8);
        return std::string();
    }();
    ASSERT_EQ(ignored.size(), 16u);
    char kept[17];
    std::snprintf(kept, sizeof kept, "%016llx", std::stoull(ignored, nullptr, 16) & ~(1ull << (SIGUSR2 - 1)));
    ASSERT_NE(std::string(kept), ignored);
    sigset_t blocked, mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, &mask);
    for (const Case& c : cases) {
        ChildRequest request;
        request.program = c.program;
        request.argv = c.args;
        request.defaultSignals = c.defaults;
        request.stderrTo = ChildRequest::Stderr::Pipe;
        std::string error;
        const Child child = StartChild(request, error);
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(child.pid == 0, !c.error.empty()) << c.what;
        if (!child.pid) {
            EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << c.what << ": a child was left";
            continue;
        }
        EXPECT_EQ(SaidToEnd(child.stderrFd), c.said + (c.defaults ? std::string(kept) + "\n" : "")) << c.what;
        close(child.stderrFd);
        const int status = WaitChild(child.pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exitCode) << c.what << ": " << status;
    }
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    sigaction(SIGUSR1, &was1, nullptr);
    sigaction(SIGUSR2, &was2, nullptr);
}

// It holds no descriptor of ours but those we leave open across an exec
// (and the copy of our stderr that its variable names); quiet, its stdin
// and stdout are /dev/null.
TEST(StartChild, KeepsNoDescriptorOfOurs) {
    std::vector<int> inherited;
    for (const int fd : OpenFds(getpid()))
        if (const int flags = fcntl(fd, F_GETFD); flags >= 0 && !(flags & FD_CLOEXEC)) inherited.push_back(fd);
    for (const bool variable : {false, true}) {
        ChildRequest request;
        // Once it waits for the sleep it started, the shell has done with
        // the files the loader opens.
        request.program = "/bin/sh";
        request.argv = {"sh", "-c", "sleep 30; :"};
        request.quiet = true;
        request.stderrTo = ChildRequest::Stderr::Pipe;
        request.stderrVariable = variable ? "QUELLORA_TEST_LATER" : nullptr;
        std::string error;
        const Child child = StartChild(request, error);
        ASSERT_NE(child.pid, 0) << error;
        const std::string children = "/proc/" + std::to_string(child.pid) + "/task/" + std::to_string(child.pid) +
                                     "/children";
        for (int i = 0; i < 500 && fs::exists(children) && std::ifstream(children).peek() == EOF; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::vector<int> held = OpenFds(child.pid), expected = inherited;
        if (variable) {
            const std::string environ = [&] {
                std::ifstream in("/proc/" + std::to_string(child.pid) + "/environ");
                return std::string(std::istreambuf_iterator<char>(in), {});
            }();
            const size_t at = environ.find("QUELLORA_TEST_LATER=");
            ASSERT_NE(at, std::string::npos);
            expected.push_back(std::stoi(environ.substr(at + 20)));
            std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(held, expected) << "with the variable: " << variable;
        for (const int fd : {0, 1})
            EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(child.pid) + "/fd/" + std::to_string(fd)), "/dev/null");
        // The shell first: with its sleep gone first it could end by itself.
        pid_t sleeping = 0;
        std::ifstream(children) >> sleeping;
        kill(child.pid, SIGKILL);
        if (sleeping > 0) kill(sleeping, SIGKILL);
        EXPECT_TRUE(WIFSIGNALED(WaitChild(child.pid)));
        close(child.stderrFd);
    }
}

TEST(StartChild, DetachedRunsInASessionOfItsOwnAndNotAsOurChild) {
    const std::string out = (fs::temp_directory_path() / ("quellora_detached_" + std::to_string(getpid()))).string();
    fs::remove(out);
    ChildRequest request;
    request.program = "/bin/sh";
    request.argv = {"sh", "-c", "cat /proc/$$/stat > " + out + ".part && mv " + out + ".part " + out};
    request.detached = true;
    std::string error;
    const Child detached = StartChild(request, error);
    const pid_t started = detached.pid;
    ASSERT_NE(started, 0) << error;
    for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(out);
    std::string stat;
    std::getline(in, stat);
    ASSERT_FALSE(stat.empty());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    char state;
    long ppid, pgrp, session;
    fields >> state >> ppid >> pgrp >> session;
    EXPECT_EQ(std::stol(stat.substr(0, stat.find(' '))), started);
    EXPECT_NE(ppid, getpid());
    EXPECT_NE(session, getsid(0));
    fs::remove(out);
    close(detached.pidfd);
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "the one between was left";

    request.program = "/no/such/program";
    EXPECT_EQ(0, StartChild(request, error).pid);
    EXPECT_EQ(error, "No such file or directory");
}

// With a channel: what it says on stderr comes through the channel, the
// variable (its own, whatever the environment held) names a descriptor it can
// write to afterwards, and its pidfd is readable once it has ended.
TEST(StartChild, DetachedChannelCarriesWhatItSaysAndThePidfdItsEnd) {
    ChildRequest request;
    request.environment = {"PATH=/usr/bin:/bin", "QUELLORA_TEST_LATER=1"};
    // It says the variable and how often its environment holds it.
    request.program = "/bin/sh";
    request.argv = {"sh", "-c",
                 "n=$(tr '\\0' '\\n' < /proc/$$/environ | grep -c '^QUELLORA_TEST_LATER=')\n"
                 "echo \"later=$QUELLORA_TEST_LATER $n\" >&2\n"
                 "echo >&\"$QUELLORA_TEST_LATER\" || echo failed >&2\n"};
    request.stderrTo = ChildRequest::Stderr::Pipe;
    request.stderrVariable = "QUELLORA_TEST_LATER";
    request.detached = true;
    std::string error;
    const Child d = StartChild(request, error);
    ASSERT_NE(d.pid, 0) << error;
    ASSERT_GE(d.pidfd, 0);
    ASSERT_GE(d.stderrFd, 0);
    pollfd ended{d.pidfd, POLLIN, 0};
    ASSERT_EQ(poll(&ended, 1, 10000), 1);
    std::string said;
    char buf[256];
    ssize_t n;
    while ((n = read(d.stderrFd, buf, sizeof buf)) > 0) said.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(n, 0);  // the end of what it said: ended, it holds the pipe no more
    ASSERT_EQ(said.rfind("later=", 0), 0u) << said;
    const std::string fd = said.substr(6, said.find(' ') - 6);
    EXPECT_GE(std::stoi(fd), 3) << said;
    EXPECT_EQ(said.substr(said.find(' '), 3), " 1\n") << said;
    EXPECT_EQ(said.find("failed"), std::string::npos) << said;
    close(d.pidfd);
    close(d.stderrFd);
}

}  // namespace
}  // namespace quellora::posix

// A compositor's outputs as device-pixel monitors: each at its logical
// position times the largest integer scale, with its device size; the output
// at logical (0, 0) primary and at (0, 0).
TEST(OutputLayout, PlacesOutputsInDevicePixels) {
    using quellora::Monitor;
    using quellora::Rect;
    using quellora::posix::OutputDescription;
    struct Case {
        const char* what;
        std::vector<OutputDescription> outputs;
        std::vector<Monitor> monitors;
    };
    const OutputDescription plain{0, 0, 1280, 1024, 1280, 1024, 0, 1};
    const Case cases[] = {
        {"one output", {plain}, {{Rect{0, 0, 1280, 1024}, true}}},
        {"scale 2 beside scale 1: logical positions doubled",
         {plain, OutputDescription{1280, 0, 1920, 1080, 3840, 2160, 0, 2}},
         {{Rect{0, 0, 1280, 1024}, true}, {Rect{2560, 0, 6400, 2160}, false}}},
        {"scale 1.5 (announced as 2): the mode's pixels",
         {OutputDescription{0, 0, 1920, 1080, 2880, 1620, 0, 2}},
         {{Rect{0, 0, 2880, 1620}, true}}},
        {"turned a quarter: width and height swap",
         {OutputDescription{0, 0, 1080, 1920, 1920, 1080, 1, 1}, OutputDescription{1080, 0, 1080, 1920, 1920, 1080, 7, 1}},
         {{Rect{0, 0, 1080, 1920}, true}, {Rect{1080, 0, 2160, 1920}, false}}},
        {"turned upside down: no swap", {OutputDescription{0, 0, 1280, 1024, 1280, 1024, 2, 1}},
         {{Rect{0, 0, 1280, 1024}, true}}},
        {"the primary is the one at (0, 0), not the first",
         {OutputDescription{-1280, 0, 1280, 1024, 1280, 1024, 0, 1}, plain},
         {{Rect{-1280, 0, 0, 1024}, false}, {Rect{0, 0, 1280, 1024}, true}}},
        {"none at (0, 0): the first, moved to (0, 0)",
         {OutputDescription{100, 50, 800, 600, 800, 600, 0, 1}, OutputDescription{900, 50, 800, 600, 800, 600, 0, 1}},
         {{Rect{0, 0, 800, 600}, true}, {Rect{800, 0, 1600, 600}, false}}},
        {"no mode: logical size times scale", {OutputDescription{0, 0, 1000, 800, 0, 0, 0, 2}},
         {{Rect{0, 0, 2000, 1600}, true}}},
        {"no outputs", {}, {}},
        {"every output at (0, 0), of different sizes and scales: side by side, each whole",
         {OutputDescription{0, 0, 1920, 1080, 1920, 1080, 0, 1}, OutputDescription{0, 0, 1280, 800, 2560, 1600, 0, 2}},
         {{Rect{0, 0, 1920, 1080}, true}, {Rect{1920, 0, 4480, 1600}, false}}},
        {"overlapping in part",
         {OutputDescription{0, 0, 1920, 1080, 1920, 1080, 0, 1}, OutputDescription{1000, 0, 1280, 1024, 1280, 1024, 0, 1}},
         {{Rect{0, 0, 1920, 1080}, true}, {Rect{1920, 0, 3200, 1024}, false}}},
        {"touching is not overlapping",
         {plain, OutputDescription{0, 1024, 1280, 1024, 1280, 1024, 0, 1}},
         {{Rect{0, 0, 1280, 1024}, true}, {Rect{0, 1024, 1280, 2048}, false}}},
    };
    for (const Case& c : cases) {
        const std::vector<Monitor> got = quellora::posix::LayOutOutputs(c.outputs);
        ASSERT_EQ(got.size(), c.monitors.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].rect, c.monitors[i].rect) << c.what << ", output " << i;
            EXPECT_EQ(got[i].primary, c.monitors[i].primary) << c.what << ", output " << i;
        }
    }
}

// A surface over an output's device pixels: logical and buffer sizes whole,
// their ratio the scale exactly, the device pixels covered to the last.
TEST(OutputLayout, SurfaceExtent) {
    struct Case {
        int device, logical, scale120, surface, buffer;
    } const cases[] = {
        {2880, 1920, 0, 1920, 2880},    // 1.5, whole
        {2560, 1706, 0, 1708, 2562},    // 1.5, 1706.67 logical: 2 columns past the edge
        {2560, 1707, 0, 1708, 2562},    // the same, rounded the other way
        {2560, 1707, 180, 1708, 2562},  // the compositor says 1.5
        {1440, 960, 0, 960, 1440},
        {2560, 2048, 0, 2048, 2560},    // 1.25
        {2160, 1080, 0, 1080, 2160},    // 2
        {1024, 1024, 0, 1024, 1024},    // 1
        {1366, 1093, 0, 1096, 1370},    // 1.25 of an odd width: a multiple of 4 logical pixels
        {800, 0, 0, 800, 800},          // no logical size known
    };
    for (const Case& c : cases) {
        int surface = 0, buffer = 0;
        quellora::posix::SurfaceExtent(c.device, c.logical, c.scale120, surface, buffer);
        EXPECT_EQ(surface, c.surface) << c.device << " / " << c.logical;
        EXPECT_EQ(buffer, c.buffer) << c.device << " / " << c.logical;
    }
}

// A plan in one line, for a failing comparison.
static std::string Describe(const quellora::posix::SurfacePlan& p) {
    auto rect = [](const quellora::Rect& r) {
        return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
               std::to_string(r.bottom);
    };
    std::string out = "logical " + std::to_string(p.logicalWidth) + "x" + std::to_string(p.logicalHeight) + " device " +
                      std::to_string(p.deviceWidth) + "x" + std::to_string(p.deviceHeight) +
                      (p.blackPixel ? " black" : "") + " buffer " + std::to_string(p.bufferWidth) + "x" +
                      std::to_string(p.bufferHeight) + "@" + std::to_string(p.bufferScale) + " pieces";
    for (const auto& piece : p.pieces)
        out += " [" + rect(piece.dst) + " from " + std::to_string(piece.srcX) + "," + std::to_string(piece.srcY) + "]";
    out += " bands";
    for (const auto& r : p.bands) out += " [" + rect(r) + "]";
    out += " tiles";
    for (const auto& t : p.tiles)
        out += " [" + rect(t.at) + ": " + rect(t.piece.dst) + " from " + std::to_string(t.piece.srcX) + "," +
               std::to_string(t.piece.srcY) + "]";
    out += " regions";
    for (const auto& r : p.regions) out += " [" + rect(r.where) + " of " + rect(r.monitor) + "]";
    return out;
}

// What a surface on one output shows: the picture on a subsurface of its own
// size wherever its place is whole in device pixels, black bands around it
// and never under it, the one at the top-left corner the surface's own; the
// whole output's buffer elsewhere; a toplevel over every output showing each
// output's picture where it lies, the bands around them all.
TEST(SurfacePlan, Plans) {
    using quellora::Rect;
    using namespace quellora::posix;
    const PlanOutput small{Rect{0, 0, 1280, 1024}, 0, 0, 1280, 1024, 1};
    const PlanOutput big{Rect{1280, 0, 5120, 2160}, 1280, 0, 1920, 1080, 2};
    const Rect client{0, 0, 5120, 2160};
    const Rect smallPicture{128, 128, 1152, 896}, bigPicture{1280 + 896, 312, 1280 + 896 + 2048, 312 + 1536};
    auto input = [&](const PlanOutput& o) {
        PlanInput in;
        in.output = o;
        in.all = {small, big};
        in.viewporter = in.subsurfaces = true;
        in.client = client;
        in.pictures = {smallPicture, bigPicture};
        return in;
    };
    struct Case {
        const char* what;
        PlanInput in;
        SurfacePlan want;
    };
    std::vector<Case> cases;
    {
        SurfacePlan p;
        p.logicalWidth = 1280, p.logicalHeight = 1024, p.deviceWidth = 1280, p.deviceHeight = 1024;
        p.blackPixel = true, p.bufferWidth = p.bufferHeight = 1;
        p.bands = {Rect{0, 0, 1280, 128}, Rect{0, 896, 1280, 1024}, Rect{0, 128, 128, 896}, Rect{1152, 128, 1280, 896}};
        p.tiles = {{Rect{128, 128, 1152, 896}, Piece{Rect{0, 0, 1024, 768}, 128, 128}}};
        p.regions = {{Rect{0, 0, 1280, 1024}, small.monitor}};
        cases.push_back({"scale 1: the picture on a subsurface, four bands around it", input(small), p});
        PlanInput cut = input(small);
        cut.pictures = {Rect{128, 0, 1152, 1024}};  // reaching the top and the bottom
        p.bands = {Rect{0, 0, 128, 1024}, Rect{1152, 0, 1280, 1024}};
        p.tiles = {{Rect{128, 0, 1152, 1024}, Piece{Rect{0, 0, 1024, 1024}, 128, 0}}};
        cases.push_back({"no black above: the left band is the surface's own", cut, p});
        cut.pictures = {Rect{0, 0, 1024, 768}};  // in the top-left corner
        SurfacePlan one;
        one.logicalWidth = 1280, one.logicalHeight = 1024, one.deviceWidth = 1280, one.deviceHeight = 1024;
        one.bufferWidth = 1280, one.bufferHeight = 1024;
        one.pieces = {Piece{Rect{0, 0, 1280, 1024}, 0, 0}};
        one.regions = p.regions;
        cases.push_back({"the picture in the corner, where a band would start: one buffer", cut, one});
    }
    {
        SurfacePlan p;
        p.logicalWidth = 1920, p.logicalHeight = 1080, p.deviceWidth = 3840, p.deviceHeight = 2160;
        p.blackPixel = true, p.bufferWidth = p.bufferHeight = 1;
        p.bands = {Rect{0, 0, 1920, 156}, Rect{0, 924, 1920, 1080}, Rect{0, 156, 448, 924}, Rect{1472, 156, 1920, 924}};
        p.tiles = {{Rect{448, 156, 1472, 924}, Piece{Rect{0, 0, 2048, 1536}, bigPicture.left, bigPicture.top}}};
        p.regions = {{Rect{0, 0, 3840, 2160}, big.monitor}};
        cases.push_back({"scale 2: the doubled picture's device pixels at half its place", input(big), p});
        PlanInput mutter = input(big);
        mutter.output.logicalWidth = 3840, mutter.output.logicalHeight = 2160;  // laid out in device pixels
        mutter.configWidth = 1920, mutter.configHeight = 1080;
        cases.push_back({"laid out in device pixels, configured in scaled ones: the same", mutter, p});
        mutter.blackUnder = true;
        p.bands = {Rect{0, 0, 1920, 1080}};
        cases.push_back({"a compositor that culls (Mutter): one band, under the picture", mutter, p});
    }
    {
        PlanInput in = input(big);
        in.pictures = {smallPicture};
        SurfacePlan p;
        p.logicalWidth = 1920, p.logicalHeight = 1080, p.deviceWidth = 3840, p.deviceHeight = 2160;
        p.blackPixel = true, p.bufferWidth = p.bufferHeight = 1;
        p.bands = {Rect{0, 0, 1920, 1080}};
        p.regions = {{Rect{0, 0, 3840, 2160}, big.monitor}};
        cases.push_back({"no picture on it (Monitors=primary): the black pixel alone", in, p});
    }
    {
        PlanInput in = input(big);
        in.pictures = {Rect{1280 + 897, 312, 1280 + 897 + 2048, 312 + 1536}};
        SurfacePlan p;
        p.logicalWidth = 1920, p.logicalHeight = 1080, p.deviceWidth = 3840, p.deviceHeight = 2160;
        p.bufferWidth = 3840, p.bufferHeight = 2160;
        p.pieces = {Piece{Rect{0, 0, 3840, 2160}, 1280, 0}};
        p.regions = {{Rect{0, 0, 3840, 2160}, big.monitor}};
        cases.push_back({"an edge between two logical pixels: the output's buffer", in, p});
        in.pictures = {bigPicture};
        in.viewporter = false;
        p.bufferScale = 2;
        p.logicalWidth = 1920, p.logicalHeight = 1080;
        cases.push_back({"no viewport: the output's buffer at scale 2", in, p});
    }
    {
        const PlanOutput frac{Rect{0, 0, 2880, 1620}, 0, 0, 1920, 1080, 2};
        PlanInput in = input(frac);
        in.all = {frac};
        in.preferredScale = 180;
        in.pictures = {Rect{416, 42, 416 + 2048, 42 + 1536}};
        SurfacePlan p;
        p.logicalWidth = 1920, p.logicalHeight = 1080, p.deviceWidth = 2880, p.deviceHeight = 1620;
        p.bufferWidth = 2880, p.bufferHeight = 1620;
        p.pieces = {Piece{Rect{0, 0, 2880, 1620}, 0, 0}};
        p.regions = {{Rect{0, 0, 2880, 1620}, frac.monitor}};
        cases.push_back({"scale 1.5: the output's buffer, exact through the viewport", in, p});
    }
    {
        const PlanOutput tiny{Rect{0, 0, 800, 600}, 0, 0, 800, 600, 1};
        PlanInput in = input(tiny);
        in.all = {tiny};
        in.client = Rect{0, 0, 800, 600};
        in.pictures = {Rect{0, 0, 800, 600}};  // the viewport cut by the screen
        SurfacePlan p;
        p.logicalWidth = 800, p.logicalHeight = 600, p.deviceWidth = 800, p.deviceHeight = 600;
        p.bufferWidth = 800, p.bufferHeight = 600;
        p.pieces = {Piece{Rect{0, 0, 800, 600}, 0, 0}};
        p.regions = {{Rect{0, 0, 800, 600}, tiny.monitor}};
        cases.push_back({"a screen smaller than the picture: no black, one buffer of the picture", in, p});
    }
    {
        // cage: one toplevel over two outputs side by side.
        const PlanOutput left{Rect{0, 0, 1920, 1080}, 0, 0, 1920, 1080, 1};
        const PlanOutput right{Rect{1920, 0, 3840, 1080}, 1920, 0, 1920, 1080, 1};
        PlanInput in = input(left);
        in.all = {left, right};
        in.toplevel = true;
        in.configWidth = 3840, in.configHeight = 1080;
        in.client = Rect{0, 0, 3840, 1080};
        in.pictures = {Rect{448, 156, 1472, 924}, Rect{2368, 156, 3392, 924}};
        SurfacePlan p;
        p.logicalWidth = 3840, p.logicalHeight = 1080, p.deviceWidth = 3840, p.deviceHeight = 1080;
        p.blackPixel = true, p.bufferWidth = p.bufferHeight = 1;
        p.bands = {Rect{0, 0, 3840, 156}, Rect{0, 924, 3840, 1080}, Rect{0, 156, 448, 924}, Rect{1472, 156, 2368, 924},
                   Rect{3392, 156, 3840, 924}};
        p.tiles = {{Rect{448, 156, 1472, 924}, Piece{Rect{0, 0, 1024, 768}, 448, 156}},
                   {Rect{2368, 156, 3392, 924}, Piece{Rect{0, 0, 1024, 768}, 2368, 156}}};
        p.regions = {{Rect{0, 0, 1920, 1080}, left.monitor}, {Rect{1920, 0, 3840, 1080}, right.monitor}};
        cases.push_back({"a toplevel over both outputs: each output's picture where it lies, bands around", in, p});
        in.output.scale = in.all[0].scale = in.all[1].scale = 2;
        in.output.monitor = in.all[0].monitor = Rect{0, 0, 3840, 2160};
        in.all[1].monitor = Rect{3840, 0, 7680, 2160};
        in.client = Rect{0, 0, 7680, 2160};
        in.pictures = {Rect{897, 312, 2945, 1848}};  // an odd device pixel: no whole logical place
        SurfacePlan q;
        q.logicalWidth = 3840, q.logicalHeight = 1080, q.deviceWidth = 7680, q.deviceHeight = 2160;
        q.bufferWidth = 7680, q.bufferHeight = 2160;
        q.pieces = {Piece{Rect{0, 0, 3840, 2160}, 0, 0}, Piece{Rect{3840, 0, 7680, 2160}, 3840, 0}};
        q.regions = {{Rect{0, 0, 3840, 2160}, in.output.monitor}, {Rect{3840, 0, 7680, 2160}, in.all[1].monitor}};
        cases.push_back({"over both outputs at scale 2, an edge between logical pixels: one buffer", in, q});
    }
    for (const Case& c : cases) {
        const SurfacePlan got = PlanSurface(c.in);
        // The whole plan: a field left out of the comparison is one a fault hides in.
        EXPECT_TRUE(got == c.want) << c.what << ": got " << Describe(got) << "\n want " << Describe(c.want);
    }
}

// The black a band stretches: a power-of-two fraction of its device pixels
// (the stretch exact), as many as fit in the black buffer's half.
TEST(SurfacePlan, ExactStretch) {
    const struct {
        int device, most, want;
    } cases[] = {
        {896, 256, 224},  // 448 logical at scale 2: 4 device pixels a black one
        {128, 256, 128},  {1920, 256, 240}, {312, 256, 156}, {1080, 256, 135},
        {1366, 256, 1},   // an odd part above the most: one pixel, stretched as before
        {1, 256, 1},      {0, 256, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quellora::posix::ExactStretchSource(c.device, c.most), c.want) << c.device;
}

// A toplevel the compositor keeps elsewhere: asked back twice, made anew
// twice per change of the outputs, then left where it is; nothing is done
// before a second has passed, nor for one in its place.
TEST(SurfacePlan, HoldSteps) {
    using namespace quellora::posix;
    struct Case {
        bool astray, waited;
        HoldCounts counts;
        HoldStep want;
    } const cases[] = {
        {false, true, {0, 0}, HoldStep::Stay},     {false, true, {2, 2}, HoldStep::Stay},
        {true, false, {0, 0}, HoldStep::Stay},     {true, false, {2, 0}, HoldStep::Stay},
        {true, true, {0, 0}, HoldStep::AskBack},   {true, true, {1, 1}, HoldStep::AskBack},
        {true, true, {2, 0}, HoldStep::Remake},    {true, true, {2, 1}, HoldStep::Remake},
        {true, true, {2, 2}, HoldStep::GiveUp},    {true, true, {0, 2}, HoldStep::AskBack},
        // The bounds: the second ask is the last, the second remake the last
        // per change of the outputs, and nothing happens before the second.
        {true, true, {1, 0}, HoldStep::AskBack},   {true, true, {3, 1}, HoldStep::Remake},
        {true, true, {2, 3}, HoldStep::GiveUp},    {true, false, {2, 2}, HoldStep::Stay},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NextHoldStep(c.astray, c.waited, c.counts), c.want)
            << c.astray << c.waited << " asked " << c.counts.askedBack << " remade " << c.counts.remade;
}

// The pointer's place on a surface, in the window: through the output it is
// over, also on a toplevel over two outputs (x 3000 of two 1920-wide outputs
// is 3000, not half of it), and never past an output's edge.
TEST(SurfacePlan, PointerPlaces) {
    using quellora::Rect;
    using namespace quellora::posix;
    const PlanOutput left{Rect{0, 0, 1920, 1080}, 0, 0, 1920, 1080, 1};
    const PlanOutput right{Rect{1920, 0, 3840, 1080}, 1920, 0, 1920, 1080, 1};
    PlanInput cage;
    cage.output = left;
    cage.all = {left, right};
    cage.toplevel = cage.viewporter = cage.subsurfaces = true;
    cage.configWidth = 3840, cage.configHeight = 1080;
    cage.client = Rect{0, 0, 3840, 1080};
    const PlanOutput big{Rect{1280, 0, 5120, 2160}, 1280, 0, 1920, 1080, 2};
    PlanInput doubled;
    doubled.output = big;
    doubled.all = {big};
    doubled.viewporter = true;
    doubled.client = Rect{0, 0, 5120, 2160};
    const PlanOutput frac{Rect{0, 0, 2560, 1440}, 0, 0, 1707, 960, 2};
    PlanInput fractional;
    fractional.output = frac;
    fractional.all = {frac};
    fractional.viewporter = true;
    fractional.client = Rect{0, 0, 2560, 1440};
    struct Case {
        const PlanInput* in;
        double sx, sy;
        int x, y;
    } const cases[] = {
        {&cage, 3000, 500, 3000, 500},        {&cage, 100.5, 7.9, 100, 7},
        {&doubled, 448.5, 156.25, 2177, 312}, {&doubled, 0, 0, 1280, 0},
        {&fractional, 1707.9, 959.9, 2559, 1439},  // past the last device pixel: the last
    };
    for (const Case& c : cases) {
        int x = 0, y = 0;
        SurfaceToWindow(PlanSurface(*c.in), c.sx, c.sy, x, y);
        EXPECT_EQ(x, c.x) << c.sx << "," << c.sy;
        EXPECT_EQ(y, c.y) << c.sx << "," << c.sy;
    }
}

// Key symbols to virtual keys, as both Linux hosts report them.
TEST(Keysym, VirtualKeys) {
    const std::pair<uint32_t, uint16_t> cases[] = {
        {0xff1b, 27},   // Escape
        {0x20, 32},     // space
        {'a', 'A'},     {'Z', 'Z'}, {'7', '7'},
        {0xffb3, 0x63},  // KP_3
        {0xffbe, 0x70},  // F1
        {0xffd5, 0x87},  // F24
        {0xffe1, 0x10},  // Shift_L
        {0x00e9, 0},     // eacute: no virtual key
    };
    for (const auto& [sym, vk] : cases) EXPECT_EQ(quellora::posix::VirtualKeyOfKeysym(sym), vk) << std::hex << sym;
}
