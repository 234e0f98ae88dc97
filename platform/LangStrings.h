// Strings of the language pack by number, and the formatting of those that are printf formats.
//
// The pack's strings are installed once at start (platform/ui/LanguagePack reads them from
// lang.rcc); until then, and for any number the pack lacks, the built-in English text answers.
// A pack string listed in the format-kinds table is checked at install against the arguments its
// callers pass and replaced by the English text when its conversions differ, so a bad translation
// can never make a printf read the wrong argument. Safe to call from any thread.
#pragma once

#include "platform/WinTypes.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// The string, "" when neither the pack nor the built-in table has it.
std::string LoadLangString(UINT id);

// Installs the strings of a pack ("number<TAB>text" lines). Returns how many it held; the numbers
// whose text failed its format check (and stays English) go to *replaced.
size_t InstallLangStrings(std::string_view packText, std::vector<UINT>* replaced = nullptr);
// Back to the built-in strings only.
void ResetLangStrings();

// 1-7 for the language named by string 482 ("English", "Deutsch", "French", "Chinese", "TChinese",
// "Spanish", "Italy", compared with case), else 1.
BYTE GetLangIndex();
BYTE LanguageIndexFromName(const std::string& name);

// True when the printf conversions of text are exactly the argument kinds ("d" 32-bit integer,
// "s" text, "f" floating point; "" none). "%%" is allowed; "*", positional "$", length modifiers
// other than h/hh, %n/%p and widths or precisions above 99 are not.
bool FormatMatchesKinds(std::string_view text, std::string_view kinds);
// The kinds the table gives a number; false when the string is no format.
bool GetLangFormatKinds(UINT id, std::string* kinds);

namespace lang_detail {

template <class T> constexpr char KindOf()
{
    using U = std::decay_t<T>;
    if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, const char*> ||
                  std::is_same_v<U, char*>) {
        return 's';
    } else if constexpr (std::is_floating_point_v<U>) {
        return 'f';
    } else {
        static_assert(std::is_integral_v<U> || std::is_enum_v<U>, "no format kind for this argument");
        static_assert(sizeof(U) <= 4, "strings format 32-bit values");
        return 'd';
    }
}

template <class T> auto Pass(const T& value)
{
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, std::string>)
        return value.c_str();
    else if constexpr (std::is_array_v<U> || std::is_same_v<U, const char*> || std::is_same_v<U, char*>)
        return static_cast<const char*>(value);
    else if constexpr (std::is_floating_point_v<U>)
        return static_cast<double>(value);
    else if constexpr (std::is_enum_v<U>)
        return static_cast<int>(value);
    else if constexpr (std::is_unsigned_v<U> && sizeof(U) == 4)
        return static_cast<unsigned>(value);
    else
        return static_cast<int>(value);
}

// Formats string id with the arguments; when the caller's kinds are not the table's the text comes
// back unformatted (a caller's fault, never a crash).
std::string FormatChecked(UINT id, const char* kinds, ...);

} // namespace lang_detail

// String id used as a printf format with the arguments: FormatLangString(517, port).
template <class... Args> std::string FormatLangString(UINT id, const Args&... args)
{
    static constexpr char kinds[] = {lang_detail::KindOf<Args>()..., '\0'};
    return lang_detail::FormatChecked(id, kinds, lang_detail::Pass(args)...);
}
