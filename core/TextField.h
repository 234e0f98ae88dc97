// Fixed-size text fields of the settings records. Text is UTF-8; a field keeps its byte budget and
// is cut on a character boundary, so a cut never leaves half a character behind.
#pragma once

#include <cstddef>
#include <string_view>

// The length of the longest prefix of text that fits in maxBytes without splitting a UTF-8
// sequence.
size_t Utf8CutLength(std::string_view text, size_t maxBytes);

// Copies text into a field of `size` bytes: at most size - 1 bytes cut on a character boundary,
// then NUL; the rest of the field is cleared.
void CopyTextField(char* field, size_t size, std::string_view text);

template <size_t N>
void CopyTextField(char (&field)[N], std::string_view text)
{
    CopyTextField(field, N, text);
}

// Cuts the text held in a field to at most maxChars bytes (on a character boundary); a field
// without a NUL is first ended at its last byte. Bytes after the text's NUL are left as they are.
void CutTextField(char* field, size_t size, size_t maxChars);

// Makes sure a field read from a file ends inside its bytes.
inline void TerminateTextField(char* field, size_t size)
{
    CutTextField(field, size, size - 1);
}

template <size_t N>
void TerminateTextField(char (&field)[N])
{
    TerminateTextField(field, N);
}

// The text of a field, up to its NUL or its end.
template <size_t N>
std::string_view FieldText(const char (&field)[N])
{
    size_t n = 0;
    while (n < N && field[n] != '\0')
        ++n;
    return std::string_view(field, n);
}
