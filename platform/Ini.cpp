#include "platform/Ini.h"

#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <strings.h>

namespace {

// One line of the file: its text and the line ending that followed it ("" for a last line
// without one), kept so that untouched lines are written back byte for byte.
struct Line
{
    std::string text;
    std::string eol;
};

// Writes of the whole process go one at a time, so two writers never lose each other's key.
std::mutex& WriteMutex()
{
    static std::mutex mutex;
    return mutex;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Reads the whole file; false only for a file that exists but cannot be read.
bool ReadFile(const char* path, std::string* content, bool* exists)
{
    content->clear();
    *exists = false;
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return errno == ENOENT || errno == ENOTDIR;
    *exists = true;
    char chunk[8192];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        content->append(chunk, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

std::vector<Line> SplitLines(const std::string& content)
{
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        Line line;
        if (end == std::string::npos) {
            line.text = content.substr(pos);
            pos = content.size();
        } else {
            size_t textEnd = end;
            if (textEnd > pos && content[textEnd - 1] == '\r')
                --textEnd;
            line.text = content.substr(pos, textEnd - pos);
            line.eol = content.substr(textEnd, end + 1 - textEnd);
            pos = end + 1;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

// "[name]" -> name; false for any other line.
bool ParseSection(std::string_view text, std::string_view* name)
{
    text = Trim(text);
    if (text.empty() || text.front() != '[')
        return false;
    const size_t close = text.find(']');
    *name = Trim(text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return true;
}

// "key=value" -> key and value, both trimmed; false for comments and lines without "=".
bool ParseKey(std::string_view text, std::string_view* key, std::string_view* value)
{
    const std::string_view trimmed = Trim(text);
    if (trimmed.empty() || trimmed.front() == ';')
        return false;
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos)
        return false;
    *key = Trim(text.substr(0, eq));
    *value = Trim(text.substr(eq + 1));
    return true;
}

// Where a section and a key were found: indexes into the lines, npos when absent.
struct Location
{
    size_t section = std::string::npos;  // the "[section]" line
    size_t lastLine = std::string::npos; // the section's last non-blank line
    size_t key = std::string::npos;      // the key's line
};

// The first section of that name and the first key of that name in it, as the lookups have always
// resolved duplicates.
Location Find(const std::vector<Line>& lines, std::string_view section, std::string_view key)
{
    Location loc;
    bool inside = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view name;
        if (ParseSection(lines[i].text, &name)) {
            if (inside)
                break;
            if (SameName(name, section)) {
                inside = true;
                loc.section = i;
                loc.lastLine = i;
            }
            continue;
        }
        if (!inside)
            continue;
        if (!Trim(lines[i].text).empty())
            loc.lastLine = i;
        std::string_view k, v;
        if (loc.key == std::string::npos && ParseKey(lines[i].text, &k, &v) && SameName(k, key))
            loc.key = i;
    }
    return loc;
}

bool LookUp(const char* section, const char* key, const char* path, std::string* value)
{
    if (!section || !key || !path)
        return false;
    std::string content;
    bool exists;
    if (!ReadFile(path, &content, &exists) || !exists)
        return false;
    const std::vector<Line> lines = SplitLines(content);
    const Location loc = Find(lines, Trim(section), Trim(key));
    if (loc.key == std::string::npos)
        return false;
    std::string_view k, v;
    ParseKey(lines[loc.key].text, &k, &v);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    value->assign(v);
    return true;
}

bool HasLineBreak(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

} // namespace

DWORD GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                              char* buffer, DWORD size, const char* path)
{
    if (!buffer || size == 0)
        return 0;
    std::string value;
    if (!LookUp(section, key, path, &value)) {
        std::string_view def = defaultValue ? defaultValue : "";
        while (!def.empty() && IsBlank(def.back()))
            def.remove_suffix(1);
        value.assign(def);
    }
    const size_t n = std::min<size_t>(value.size(), size - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}

UINT GetPrivateProfileInt(const char* section, const char* key, int defaultValue, const char* path)
{
    std::string value;
    if (!LookUp(section, key, path, &value) || value.empty())
        return static_cast<UINT>(defaultValue);
    std::string_view s = Trim(value);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    UINT result = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            break;
        result = result * 10u + static_cast<UINT>(c - '0');
    }
    return negative ? 0u - result : result;
}

BOOL WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* path)
{
    if (!section || !key || !value || !path)
        return FALSE;
    const std::string_view sectionName = Trim(section);
    const std::string_view keyName = Trim(key);
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) || keyName.empty() ||
        keyName.find('=') != std::string_view::npos || keyName.front() == '[' ||
        keyName.front() == ';' || sectionName.find(']') != std::string_view::npos)
        return FALSE;

    std::lock_guard<std::mutex> lock(WriteMutex());
    std::string content;
    bool exists;
    if (!ReadFile(path, &content, &exists))
        return FALSE;
    std::vector<Line> lines = SplitLines(content);

    // New lines take the ending the file already uses.
    std::string eol = "\r\n";
    if (!lines.empty() && !lines.front().eol.empty())
        eol = lines.front().eol;

    const Location loc = Find(lines, sectionName, keyName);
    if (loc.key != std::string::npos) {
        std::string_view k, v;
        ParseKey(lines[loc.key].text, &k, &v);
        lines[loc.key].text = std::string(k) + "=" + value;
    } else {
        Line keyLine{std::string(keyName) + "=" + value, eol};
        if (loc.section != std::string::npos) {
            Line& last = lines[loc.lastLine];
            if (last.eol.empty())
                last.eol = eol;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(loc.lastLine) + 1, keyLine);
        } else {
            if (!lines.empty() && lines.back().eol.empty())
                lines.back().eol = eol;
            lines.push_back(Line{"[" + std::string(sectionName) + "]", eol});
            lines.push_back(keyLine);
        }
    }

    std::string out;
    out.reserve(content.size() + 64);
    for (const Line& line : lines)
        out += line.text + line.eol;
    return WriteFileAtomically(path, out.data(), out.size()) ? TRUE : FALSE;
}
