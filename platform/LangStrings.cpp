/*
 * Looks up texts by number in an installed pack first and in built-in tables second, and formats
 * those that are printf formats. InstallLangStrings parses a pack, drops each text whose
 * conversions do not fit the kinds table, then publishes the rest under the mutex; LoadLangString
 * takes a reference to that table and searches it unlocked. FormatChecked compares the caller's
 * argument kinds with the same kinds table before it lets printf read the arguments, so both sides
 * agree on one list.
 */
#include "platform/LangStrings.h"

#include "lang/BuiltinStrings.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace {

using Table = std::map<UINT, std::string>;

constexpr UINT kLanguageNameString = 482;

// "number<TAB>value" lines; "#" lines and lines without a number are skipped. With unescape,
// \n \t and \\ in the value become a line break, a tab and a backslash.
Table ParseTable(std::string_view text, bool unescape)
{
    Table table;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const size_t tab = line.find('\t');
        // A tab in first place must be refused here: the digit loop would see nothing to reject
        // and the line would be stored as number 0.
        if (line.empty() || line.front() == '#' || tab == 0 || tab == std::string_view::npos)
            continue;
        UINT id = 0;
        bool number = true;
        for (char c : line.substr(0, tab)) {
            // The bound is tested before the digit is added, so an id ends at 999999999 at most
            // and cannot wrap to another string's number; a tenth significant digit fails the
            // line.
            number = number && c >= '0' && c <= '9' && id < 100000000u;
            id = id * 10 + static_cast<UINT>(c - '0');
        }
        if (!number)
            continue;
        const std::string_view raw = line.substr(tab + 1);
        std::string value;
        value.reserve(raw.size());
        for (size_t i = 0; i < raw.size(); ++i) {
            // A backslash before any other character, or at the end of the line, is kept as it
            // stands.
            if (unescape && raw[i] == '\\' && i + 1 < raw.size()) {
                const char next = raw[i + 1];
                if (next == 'n' || next == 't' || next == '\\') {
                    value += next == 'n' ? '\n' : next == 't' ? '\t' : '\\';
                    ++i;
                    continue;
                }
            }
            value += raw[i];
        }
        // When a number occurs twice, the later line wins.
        table[id] = std::move(value);
    }
    return table;
}

struct Strings
{
    // Both built-in tables are filled before State first returns and only read afterwards, so they
    // need no lock; pack is replaced at run time and is read and written under g_mutex.
    Table builtin;
    Table kinds; // "" for a format without arguments
    std::shared_ptr<const Table> pack;
};

std::mutex g_mutex;

Strings& State()
{
    // Built once, on first use, and never destroyed, so threads still running during process exit
    // can go on loading strings.
    static Strings* strings = [] {
        auto* s = new Strings;
        s->builtin = ParseTable(BuiltinLangStringsText(), true);
        s->kinds = ParseTable(BuiltinFormatKindsText(), false);
        for (auto& [id, kinds] : s->kinds)
            if (kinds == "-")
                kinds.clear();
        return s;
    }();
    return *strings;
}

bool IsIntConversion(char c)
{
    return c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o' || c == 'c';
}

bool IsFloatConversion(char c)
{
    return c == 'f' || c == 'F' || c == 'e' || c == 'E' || c == 'g' || c == 'G' || c == 'a' ||
           c == 'A';
}

// A width or precision wider than any line of text needs makes printf allocate up to gigabytes
// for one call; such a conversion does not pass.
constexpr int kMaxFieldSize = 99;

// Moves *i past a width or precision; false when it exceeds kMaxFieldSize.
bool SkipFieldSize(std::string_view text, size_t* i)
{
    int value = 0;
    for (; *i < text.size() && text[*i] >= '0' && text[*i] <= '9'; ++*i) {
        value = value * 10 + (text[*i] - '0');
        if (value > kMaxFieldSize)
            return false;
    }
    return true;
}

} // namespace

// Walks the text and uses up one kind per conversion, in order. "%s: %5.1f%%" against "sf" takes
// 's', then skips width 5 and precision 1 and takes 'f', passes over "%%" and ends with next == 2,
// a match; against "s" it fails at the second conversion.
bool FormatMatchesKinds(std::string_view text, std::string_view kinds)
{
    size_t next = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%')
            continue;
        if (++i >= text.size())
            return false;
        if (text[i] == '%')
            continue;
        while (i < text.size() && std::string_view("-+ #0'").find(text[i]) != std::string_view::npos)
            ++i;
        if (!SkipFieldSize(text, &i))
            return false;
        if (i < text.size() && text[i] == '.') {
            ++i;
            if (!SkipFieldSize(text, &i))
                return false;
        }
        int shorts = 0;
        while (i < text.size() && text[i] == 'h' && shorts < 2) {
            ++shorts;
            ++i;
        }
        // Refuses a conversion cut off by the end of the text and one more conversion than there
        // are arguments.
        if (i >= text.size() || next >= kinds.size())
            return false;
        const char c = text[i];
        const char kind = kinds[next++];
        // Characters not skipped above, such as '*', '$' or 'l', arrive here as the conversion and
        // match no kind. An h prefix is accepted for integers only.
        const bool ok = (kind == 'd' && IsIntConversion(c)) ||
                        (kind == 's' && c == 's' && shorts == 0) ||
                        (kind == 'f' && IsFloatConversion(c) && shorts == 0);
        if (!ok)
            return false;
    }
    // Leftover kinds fail too: a translation that drops an argument is not accepted.
    return next == kinds.size();
}

size_t InstallLangStrings(std::string_view packText, std::vector<UINT>* replaced)
{
    auto pack = std::make_shared<Table>(ParseTable(packText, true));
    // Taken before the check below, so the result includes the texts that get rejected.
    const size_t count = pack->size();
    Strings& s = State();
    for (auto it = pack->begin(); it != pack->end();) {
        const auto kinds = s.kinds.find(it->first);
        // Numbers without an entry in the kinds table are plain texts and may contain any '%'.
        if (kinds != s.kinds.end() && !FormatMatchesKinds(it->second, kinds->second)) {
            if (replaced)
                replaced->push_back(it->first);
            it = pack->erase(it); // the built-in text answers for it
        } else {
            ++it;
        }
    }
    // The table is complete before it is published, and the lock covers only the pointer swap;
    // readers see the old pack or the new one, never a mixture.
    std::lock_guard<std::mutex> lock(g_mutex);
    s.pack = std::move(pack);
    return count;
}

void ResetLangStrings()
{
    Strings& s = State();
    std::lock_guard<std::mutex> lock(g_mutex);
    s.pack.reset();
}

std::string LoadLangString(UINT id)
{
    Strings& s = State();
    // This reference keeps the table alive during the search even if another thread installs or
    // resets the pack meanwhile.
    std::shared_ptr<const Table> pack;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        pack = s.pack;
    }
    if (pack) {
        if (auto it = pack->find(id); it != pack->end())
            return it->second;
    }
    if (auto it = s.builtin.find(id); it != s.builtin.end())
        return it->second;
    return {};
}

bool GetLangFormatKinds(UINT id, std::string* kinds)
{
    const Strings& s = State();
    const auto it = s.kinds.find(id);
    if (it == s.kinds.end())
        return false;
    if (kinds)
        *kinds = it->second;
    return true;
}

BYTE LanguageIndexFromName(const std::string& name)
{
    static const char* const kNames[] = {"English", "Deutsch", "French", "Chinese",
                                         "TChinese", "Spanish", "Italy"};
    for (BYTE i = 0; i < 7; ++i)
        if (name == kNames[i])
            return static_cast<BYTE>(i + 1);
    return 1;
}

BYTE GetLangIndex()
{
    return LanguageIndexFromName(LoadLangString(kLanguageNameString));
}

namespace lang_detail {

std::string FormatChecked(UINT id, const char* kinds, ...)
{
    std::string format = LoadLangString(id);
    std::string expected;
    // On a mismatch the arguments are not touched at all, since reading them with the wrong types
    // would be undefined.
    if (!GetLangFormatKinds(id, &expected) || expected != kinds) {
        std::fprintf(stderr, "string %u is not a format for the arguments \"%s\"\n", id, kinds);
        return format;
    }
    va_list args;
    va_start(args, kinds);
    // The first vsnprintf consumes args, so a second pass over a long text needs its own copy.
    va_list again;
    va_copy(again, args);
    char small[256];
    const int n = std::vsnprintf(small, sizeof small, format.c_str(), args);
    va_end(args);
    std::string out;
    if (n < 0) {
        out = format;
    } else if (static_cast<size_t>(n) < sizeof small) {
        out.assign(small, static_cast<size_t>(n));
    } else {
        out.resize(static_cast<size_t>(n));
        // n excludes the terminator. For n = 300 the string gets 300 characters and the call is
        // told 301, its NUL landing on the string's own terminator.
        std::vsnprintf(out.data(), out.size() + 1, format.c_str(), again);
    }
    va_end(again);
    return out;
}

} // namespace lang_detail
