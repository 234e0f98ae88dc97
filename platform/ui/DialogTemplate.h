// Dialog templates of the language pack (":/lang/dialogs.txt"): a dialog's size and caption and
// its controls, each with kind, id, pixel rectangle, text and styles, by template number.
//
// The file is lines of tab-separated fields; '#' starts a comment line:
//   dialog <number> <width> <height> <caption>
//   <kind> <id> <x> <y> <width> <height> <text> [<style>,<style>...]
// A control line belongs to the dialog line above it. Kinds: static, button, check, radio, edit,
// list, date, time (hours and minutes), group, combo, updown (an up-down's two arrows). A text "#N" is string N of the pack, "-" no text; a combo's text is its
// lines, separated by "|". Styles: default (the default push button), password, disabled, readonly,
// multiline, number (an edit that takes digits only), group (a radio that starts a new group: the
// radios after it, up to the next that starts one, are exclusive among themselves), hidden.
#pragma once

#include "platform/WinTypes.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

enum class EDlgItemKind
{
    Static,
    Button,
    Check,
    Radio,
    Edit,
    List,
    Date,
    Group,
    Combo,
    UpDown,
    Time,
};

constexpr DWORD DLGITEM_DEFAULT = 0x01;
constexpr DWORD DLGITEM_PASSWORD = 0x02;
constexpr DWORD DLGITEM_DISABLED = 0x04;
constexpr DWORD DLGITEM_READONLY = 0x08;
constexpr DWORD DLGITEM_MULTILINE = 0x10;
constexpr DWORD DLGITEM_NUMBER = 0x20;
constexpr DWORD DLGITEM_GROUP = 0x40;
constexpr DWORD DLGITEM_HIDDEN = 0x80;

struct TDLGITEM_TEMPLATE
{
    EDlgItemKind kind = EDlgItemKind::Static;
    int id = 0;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    std::string text;  // used when textId is 0
    UINT textId = 0;
    DWORD styles = 0;
};

struct TDLG_TEMPLATE
{
    UINT id = 0;
    int cx = 0;
    int cy = 0;
    std::string caption;
    UINT captionId = 0;
    std::vector<TDLGITEM_TEMPLATE> items;
};

// Parses a whole template file. False, with the line's number and fault in *error, on the first
// line that is not a template line.
bool ParseDialogTemplates(std::string_view text, std::map<UINT, TDLG_TEMPLATE>* out, std::string* error);

// The template of the loaded pack; false when the pack has no such template.
bool LoadDialogTemplate(UINT id, TDLG_TEMPLATE* out);

// The text of a caption or control: the pack string for a number, else the literal.
std::string DialogTemplateText(UINT textId, const std::string& text);
