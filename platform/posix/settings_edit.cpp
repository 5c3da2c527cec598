// One entry of INI text set, every other byte kept.
#include "platform/posix/settings_edit.h"

#include <optional>

#include "platform/posix/settings_file.h"
#include "platform/text.h"

namespace quellora::posix {

namespace {

struct Line {
    size_t start = 0;  // the first byte
    size_t end = 0;    // its '\n', or the text's end
};

}  // namespace

std::string SetIniEntry(std::string_view text, std::string_view section, std::string_view name,
                        std::string_view value) {
    // Each line as the reader takes it (ClassifyIniLine): the entry is the
    // one it takes, and a good section's lines end at any section line,
    // good or broken.
    const std::string wantedSection = ToLowerAscii(ClassifyIniLine("[" + std::string(section) + "]").name);
    const std::string wantedName = ToLowerAscii(ClassifyIniLine(std::string(name) + "=").name);
    const size_t firstBreak = text.find('\n');
    const std::string eol = firstBreak != std::string_view::npos && firstBreak > 0 && text[firstBreak - 1] == '\r'
                                ? "\r\n"
                                : "\n";

    std::optional<Line> entry;        // the entry the reader takes
    size_t valueAt = 0;               // where its value starts
    std::optional<Line> lastInside;   // the last header or entry of the last good section of that name
    bool inside = false;              // within a good section of that name
    size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const Line line{pos, end};
        const IniLine l = ClassifyIniLine(text.substr(pos, end - pos));
        pos = end + 1;
        switch (l.kind) {
            case IniLine::Kind::Section:
                inside = ToLowerAscii(l.name) == wantedSection;
                if (inside) lastInside = line;
                break;
            case IniLine::Kind::BadSection: inside = false; break;
            case IniLine::Kind::Entry:
                if (!inside) break;
                lastInside = line;
                if (ToLowerAscii(l.name) == wantedName) {
                    entry = line;
                    valueAt = line.start + l.valueAt;
                }
                break;
            default: break;  // kept as they are, skipped
        }
    }

    std::string out;
    if (entry) {
        // The value: from its start to the line's end, less its CR.
        size_t to = entry->end;
        if (to > valueAt && text[to - 1] == '\r') --to;
        out.append(text.substr(0, valueAt)).append(value).append(text.substr(to));
        return out;
    }
    const std::string added = std::string(name) + "=" + std::string(value);
    if (lastInside) {
        const size_t at = lastInside->end;
        if (at == text.size()) {  // the last line, without a break: none after the new one either
            out.append(text).append(eol).append(added);
        } else {
            out.append(text.substr(0, at + 1)).append(added).append(eol).append(text.substr(at + 1));
        }
        return out;
    }
    out.append(text);
    if (!out.empty() && out.back() != '\n') out.append(eol);
    out.append("[").append(section).append("]").append(eol).append(added).append(eol);
    return out;
}

}  // namespace quellora::posix
