#include "core/TextField.h"

#include <cstring>

namespace {

bool IsContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u;
}

} // namespace

size_t Utf8CutLength(std::string_view text, size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text.size();
    // Back up over the continuation bytes of the character the limit falls into; at most three,
    // so malformed text still gets cut near the limit.
    size_t n = maxBytes;
    for (int i = 0; i < 3 && n > 0 && IsContinuationByte(text[n]); ++i)
        --n;
    return IsContinuationByte(text[n]) ? maxBytes : n;
}

void CopyTextField(char* field, size_t size, std::string_view text)
{
    if (size == 0)
        return;
    const size_t n = Utf8CutLength(text, size - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, size - n);
}

void CutTextField(char* field, size_t size, size_t maxChars)
{
    if (size == 0)
        return;
    if (maxChars > size - 1)
        maxChars = size - 1;
    const size_t length = strnlen(field, size);
    if (length <= maxChars)
        return;
    field[Utf8CutLength(std::string_view(field, length), maxChars)] = '\0';
}
