/*
 * Splits a header value into name=value parameters and finds a header's value within a block of
 * lines. FindHeaderValue gives an offset into the head; text taken from there can go to
 * ParseHeaderParameters, which stops at the line end by itself. FindHeaderParameter runs that
 * parser and picks one name. Names compare without regard to case.
 */
#include "sources/HeaderParameters.h"

#include <cctype>

namespace {

bool IsLineEnd(char c)
{
    return c == '\r' || c == '\n' || c == '\0';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool SameNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

std::vector<THeaderParameter> ParseHeaderParameters(std::string_view text, char separator)
{
    std::vector<THeaderParameter> out;
    const size_t n = text.size();
    size_t i = 0;
    // Ends a name only. An unquoted value may contain '=', so "ab==" is kept whole.
    auto atWordEnd = [&](size_t at) {
        return at >= n || IsLineEnd(text[at]) || IsBlank(text[at]) || text[at] == separator || text[at] == '=';
    };
    while (i < n && !IsLineEnd(text[i])) {
        if (IsBlank(text[i]) || text[i] == separator) {
            ++i;
            continue;
        }
        const size_t nameBegin = i;
        while (!atWordEnd(i))
            ++i;
        const std::string_view name = text.substr(nameBegin, i - nameBegin);
        size_t at = i;
        while (at < n && IsBlank(text[at]))
            ++at;
        // Blanks around '=' are allowed, so the decision waits for the first character after them.
        if (at >= n || text[at] != '=' || name.empty()) {
            // A word of the header's own value ("multipart/x-mixed-replace", "Digest"), or a
            // stray '=': go on after it.
            i = at < n && text[at] == '=' ? at + 1 : i;
            continue;
        }
        ++at;
        while (at < n && IsBlank(text[at]))
            ++at;
        THeaderParameter parameter;
        parameter.name = name;
        parameter.valueBegin = at;
        if (at < n && text[at] == '"') {
            parameter.quoted = true;
            size_t k = at + 1;
            bool closed = false;
            while (k < n && !IsLineEnd(text[k])) {
                // A backslash makes the next character literal, so an escaped quote does not close
                // the value: "a\"b" yields a"b.
                if (text[k] == '\\' && k + 1 < n && !IsLineEnd(text[k + 1])) {
                    parameter.value += text[k + 1];
                    k += 2;
                    continue;
                }
                if (text[k] == '"') {
                    closed = true;
                    break;
                }
                parameter.value += text[k++];
            }
            // Without a closing quote the value's end is unknown, so this parameter and the rest
            // of the line are dropped; those already found are kept.
            if (!closed)
                break;
            i = k + 1;
        } else {
            size_t k = at;
            while (k < n && !IsLineEnd(text[k]) && !IsBlank(text[k]) && text[k] != separator)
                ++k;
            parameter.value.assign(text.substr(at, k - at));
            i = k;
        }
        // For a quoted value the range from valueBegin to valueEnd includes both quotes, while
        // value holds the unescaped text.
        parameter.valueEnd = i;
        out.push_back(std::move(parameter));
    }
    return out;
}

// The first of several parameters with the same name wins.
std::optional<THeaderParameter> FindHeaderParameter(std::string_view text, char separator, std::string_view name)
{
    for (THeaderParameter& parameter : ParseHeaderParameters(text, separator))
        if (SameNoCase(parameter.name, name))
            return std::move(parameter);
    return std::nullopt;
}

// Returns the offset just after the colon, with blanks not skipped, or npos. The name must start
// its line and touch the colon.
size_t FindHeaderValue(std::string_view head, std::string_view name)
{
    for (size_t line = 0; line < head.size();) {
        const size_t end = head.find('\n', line);
        const size_t stop = end == std::string_view::npos ? head.size() : end;
        // The length test comes first, so the colon is looked up only inside the line.
        if (stop - line > name.size() && head[line + name.size()] == ':' &&
            SameNoCase(head.substr(line, name.size()), name))
            return line + name.size() + 1;
        if (end == std::string_view::npos)
            break;
        line = end + 1;
    }
    return std::string_view::npos;
}
