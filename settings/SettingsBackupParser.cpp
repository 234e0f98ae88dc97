/*
 * Reads numbers, lists, matrices and texts from the start of a string view. The list readers take
 * their own copy of the view and shorten it item by item, so its end bounds each step. They get
 * values from ParseConfigNumber but step on by ConfigDigitRun, which has no 32-character window
 * and so clears overlong numbers too.
 */
#include "settings/SettingsBackupParser.h"

#include "core/TextField.h"

namespace {

constexpr size_t kNumberWindow = 32;
constexpr std::string_view kItem = "?????";
constexpr std::string_view kSubItem = "&&&&&";
constexpr int kMaxMatrixItems = 65535;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// A run of 40 digits gives 40, while ParseConfigNumber gives 0 for it; the list still finds its
// next item.
size_t ConfigDigitRun(std::string_view text)
{
    size_t n = 0;
    while (n < text.size() && IsDigit(text[n]))
        ++n;
    return n;
}

int64_t ParseConfigNumber(std::string_view text)
{
    const size_t window = text.size() < kNumberWindow ? text.size() : kNumberWindow;
    size_t n = 0;
    while (n < window && IsDigit(text[n]))
        ++n;
    if (n == kNumberWindow)
        return 0;
    // Unsigned, because overflow of a signed value would be undefined.
    uint64_t value = 0;
    // 31 digits overflow 64 bits: the value wraps, and only its low bits are ever stored.
    for (size_t i = 0; i < n; ++i)
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    return static_cast<int64_t>(value);
}

// Negates in unsigned arithmetic for the same reason. "--5" gives 0, since no digit follows the
// first sign.
int64_t ParseConfigSignedNumber(std::string_view text)
{
    if (!text.empty() && text[0] == '-')
        return static_cast<int64_t>(0 - static_cast<uint64_t>(ParseConfigNumber(text.substr(1))));
    return ParseConfigNumber(text);
}

int ParseConfigNumberList(std::string_view text, BYTE* array, int n)
{
    for (int read = 0; read < n && text.starts_with(kItem); ++read) {
        text.remove_prefix(kItem.size());
        array[read] = static_cast<BYTE>(ParseConfigNumber(text));
        text.remove_prefix(ConfigDigitRun(text));
    }
    return 1;
}

int ParseConfigNumberMatrix(std::string_view text, BYTE* array, int g, int n, int rowWidth)
{
    for (int group = 0; group < g && text.starts_with(kItem); ++group) {
        text.remove_prefix(kItem.size());
        for (int item = 0; item < kMaxMatrixItems && text.starts_with(kSubItem); ++item) {
            text.remove_prefix(kSubItem.size());
            // Surplus items are still stepped over, otherwise the next group's marker would not be
            // reached.
            if (item < n)
                array[group * rowWidth + item] = static_cast<BYTE>(ParseConfigNumber(text));
            text.remove_prefix(ConfigDigitRun(text));
        }
    }
    return 1;
}

int ParseConfigString(std::string_view text, char* field, size_t fieldSize, size_t limit)
{
    const std::string_view window = text.substr(0, limit);
    // An empty line is a value too: end is 0 and the field is cleared.
    const size_t end = window.find_first_of("\r\n");
    if (end == std::string_view::npos)
        return 0;
    CopyTextField(field, fieldSize, window.substr(0, end));
    return 1;
}

int ParseConfigStringList(std::string_view text, char* slots, int n, size_t slotWidth)
{
    for (int read = 0; read < n && text.starts_with(kItem); ++read) {
        text.remove_prefix(kItem.size());
        // A text of slotWidth - 1 characters plus its CR just fits, leaving room for the NUL.
        const size_t end = text.substr(0, slotWidth).find('\r');
        if (end == std::string_view::npos)
            break;
        CopyTextField(slots + static_cast<size_t>(read) * slotWidth, slotWidth, text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return 1;
}
