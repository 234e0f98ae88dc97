// The transfer encodings of a message's parts: choice, 7bit, 8bit, quoted-printable, base64,
// folding at 76 and dot-stuffing.
#include "notify/SmtpMessage.h"

#include "core/Base64.h"

#include <cstdio>
#include <cstring>

namespace {

// Counts the characters of a line without its CR LF.
constexpr size_t kLineWidth = 76;
// A line is cut after one of these, so the character stays at the end of the earlier line.
constexpr std::string_view kBreakCharacters = " -;.,?!";

// Splits at CR; the CR and an LF right after it are the line's break. Calls line(text, hasBreak).
template <typename LineFn>
void ForEachLine(std::string_view in, LineFn line)
{
    // "a\r\nb" gives ("a", true) and ("b", false). A break at the very end adds no empty line, and
    // an LF without a CR before it stays inside its line.
    size_t start = 0;
    while (start < in.size())
    {
        const size_t cr = in.find('\r', start);
        if (cr == std::string_view::npos)
        {
            line(in.substr(start), false);
            return;
        }
        line(in.substr(start, cr - start), true);
        start = cr + 1;
        if (start < in.size() && in[start] == '\n')
            ++start;
    }
}

std::string_view AsText(std::string_view bytes)
{
    // find gives npos when there is no NUL, and min then picks the full size.
    return bytes.substr(0, std::min(bytes.size(), bytes.find('\0')));
}

} // namespace

void CSmtpMessage::EncodePart(int32_t code, std::string& text, std::string& name, const void* data,
                              size_t length)
{
    // A copy is needed because text may be the input and is overwritten below.
    const std::string input = data ? std::string(static_cast<const char*>(data), length) : text;
    if (code == ENCODING_CHOOSE)
        code = ChooseEncoding(input.data(), input.size());

    std::string result, step;
    switch (code)
    {
    case ENCODING_7BIT:
        Strip8Bit(step, AsText(input));
        WrapLines(result, step, kLineWidth);
        name = "7bit";
        break;
    case ENCODING_8BIT:
        WrapLines(result, AsText(input), kLineWidth);
        name = "8bit";
        break;
    case ENCODING_QUOTED_PRINTABLE:
        EncodeQuotedPrintable(result, AsText(input));
        name = "quoted-printable";
        break;
    case ENCODING_BASE64:
        // The whole input is encoded, NUL bytes included, where the text encodings stop at the
        // first NUL. Base64 has none of the break characters, so its lines are cut at exactly 76.
        WrapLines(result, Base64Encode(input), kLineWidth);
        name = "base64";
        break;
    default:
        break;
    }

    // A line that begins with "." gets a second one, so the end-of-data line cannot occur inside.
    text.clear();
    text.reserve(result.size() + result.size() / 64);
    for (size_t i = 0; i < result.size(); ++i)
    {
        // Done after folding, since a fold can itself put a "." at the start of a line. The first
        // byte counts as a line start too, because a part's content follows a blank line.
        if (result[i] == '.' && (i == 0 || (i >= 2 && result[i - 1] == '\n' && result[i - 2] == '\r')))
            text += '.';
        text += result[i];
    }
}

// Base64 is chosen when under 90 percent of the bytes are printable: 899 of 1000 gives 89 and
// Base64, 900 gives 90 and passes. After that a long line leads to quoted-printable, even when
// there are 8-bit bytes.
int32_t CSmtpMessage::ChooseEncoding(const void* data, size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    size_t printable = 0;
    size_t start = 0;
    bool longLine = false;
    bool eightBit = false;
    for (size_t i = 0; i < length; ++i)
    {
        const unsigned char c = bytes[i];
        if ((c >= 32 && c <= 126) || c == '\t' || c == '\r' || c == '\n')
            ++printable;
        else
            eightBit = true;
        if (c == '\r')
        {
            // As the station always measured: the LF after the previous CR counts, the CR not.
            if (i - start > kLineWidth + 1)
                longLine = true;
            start = i + 1;
        }
    }
    // The test for zero length comes first and keeps the division valid.
    if (length == 0 || printable * 100 / length < 90)
        return ENCODING_BASE64;
    if (longLine)
        return ENCODING_QUOTED_PRINTABLE;
    return eightBit ? ENCODING_8BIT : ENCODING_7BIT;
}

void CSmtpMessage::EncodeQuotedPrintable(std::string& out, std::string_view in)
{
    out.clear();
    std::string escaped;
    escaped.reserve(in.size() + in.size() / 8);
    for (char ch : in)
    {
        const unsigned char c = static_cast<unsigned char>(ch);
        // "=" becomes "=3D" and the bytes C3 A9 become "=C3=A9". Tab, CR and LF pass, so the line
        // breaks are still there for the folding below.
        if (c == '=' || c >= 127 || (c < 32 && c != '\t' && c != '\r' && c != '\n'))
        {
            char hex[4];
            snprintf(hex, sizeof hex, "=%2.2X", c);
            escaped += hex;
        }
        else
            escaped += ch;
    }

    out.reserve(escaped.size() + escaped.size() / 32);
    ForEachLine(escaped, [&](std::string_view line, bool hasBreak) {
        std::string rest(line);
        for (;;)
        {
            // 75 characters and the soft break's "=" fill the 76. An escape that starts at index
            // 74 or 73 would be split, so the cut moves before it; one at index 72 ends at 74 and
            // still fits.
            while (rest.size() > kLineWidth)
            {
                // Never split an escape: cut before an "=" that would straddle the soft break.
                size_t cut = 75;
                if (rest[74] == '=')
                    cut = 74;
                else if (rest[73] == '=')
                    cut = 73;
                out.append(rest, 0, cut);
                out += "=\r\n";
                rest.erase(0, cut);
            }
            // White space at a line's end may be lost on the way, so it is escaped. That adds two
            // characters, hence the new round: 74 letters and a space grow to 77, and the cut at
            // 74 moves "=20" to the next line.
            if (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t'))
            {
                const char* escape = rest.back() == ' ' ? "=20" : "=09";
                rest.pop_back();
                rest += escape;
                continue;
            }
            out += rest;
            if (hasBreak)
                out += "\r\n";
            return;
        }
    });
}

void CSmtpMessage::WrapLines(std::string& out, std::string_view in, size_t width)
{
    out.clear();
    // With a width of zero the loop below would never advance.
    if (in.empty() || width == 0)
        return;
    out.reserve(in.size() + in.size() / 60 * 2 + 2);
    ForEachLine(in, [&](std::string_view rest, bool hasBreak) {
        const bool breakable = rest.find_first_of(kBreakCharacters) != std::string_view::npos;
        while (rest.size() > width)
        {
            size_t cut = width;
            if (breakable)
            {
                // With a width of 10, "hello world again" is cut after each space into three
                // lines. When the first width characters hold no break character, the cut falls at
                // the full width.
                const size_t last = rest.substr(0, width).find_last_of(kBreakCharacters);
                if (last != std::string_view::npos)
                    cut = last + 1;
            }
            out.append(rest.substr(0, cut));
            out += "\r\n";
            rest.remove_prefix(cut);
        }
        out.append(rest);
        if (hasBreak)
            out += "\r\n";
    });
}

void CSmtpMessage::Strip8Bit(std::string& out, std::string_view in)
{
    out.assign(in);
    for (char& c : out)
        if (static_cast<unsigned char>(c) >= 127)
            c = '?';
}
