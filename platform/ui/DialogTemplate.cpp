/*
 * Turns the tab-separated dialog list of the language pack into TDLG_TEMPLATE records.
 * LoadDialogTemplate reads the resource and hands its bytes to ParseDialogTemplates, which cuts
 * them into lines and fields with Split and attaches control lines to the latest dialog line. The
 * helpers check a field while converting it, so one bad field rejects its line, and one bad line
 * ends the whole parse. Texts stay unresolved, as a number or a literal, until DialogTemplateText
 * is called.
 */
#include "platform/ui/DialogTemplate.h"

#include "platform/LangStrings.h"

#include <QFile>

#include <charconv>

namespace {

struct TKindName
{
    const char* name;
    EDlgItemKind kind;
};
constexpr TKindName kKinds[] = {
    {"static", EDlgItemKind::Static}, {"button", EDlgItemKind::Button}, {"check", EDlgItemKind::Check},
    {"radio", EDlgItemKind::Radio},   {"edit", EDlgItemKind::Edit},     {"list", EDlgItemKind::List},
    {"date", EDlgItemKind::Date},     {"group", EDlgItemKind::Group},   {"combo", EDlgItemKind::Combo},
    {"updown", EDlgItemKind::UpDown}, {"time", EDlgItemKind::Time},
};

struct TStyleName
{
    const char* name;
    DWORD bit;
};
constexpr TStyleName kStyles[] = {
    {"default", DLGITEM_DEFAULT},   {"password", DLGITEM_PASSWORD},   {"disabled", DLGITEM_DISABLED},
    {"readonly", DLGITEM_READONLY}, {"multiline", DLGITEM_MULTILINE}, {"number", DLGITEM_NUMBER},
    {"group", DLGITEM_GROUP},       {"hidden", DLGITEM_HIDDEN},
};

// The fields are views into the caller's buffer, which must outlive them. N separators give N + 1
// fields, empty ones included, so "a,,b" gives "a", "" and "b", and an empty line still gives one
// field; that is why f[0] can be read without a size check.
std::vector<std::string_view> Split(std::string_view line, char separator)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t at = line.find(separator, start);
        fields.push_back(line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos)
            return fields;
        start = at + 1;
    }
}

// The whole field must be a number: "12px", " 12" and an empty field fail, as does a number too
// large for int. *value may already be changed on failure, as "12px" leaves 12 there.
bool ToInt(std::string_view text, int* value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size();
}

// "#N" to a string number, "-" to nothing, else the literal.
bool ParseText(std::string_view field, UINT* id, std::string* text)
{
    *id = 0;
    text->clear();
    if (field == "-")
        return true;
    // A lone "#" is too short to be a reference and stays literal text, while "#0" and "#x" fail
    // the line.
    if (field.size() > 1 && field[0] == '#') {
        int n = 0;
        if (!ToInt(field.substr(1), &n) || n <= 0)
            return false;
        *id = static_cast<UINT>(n);
        return true;
    }
    *text = std::string(field);
    return true;
}

bool ParseItem(const std::vector<std::string_view>& f, TDLGITEM_TEMPLATE* item)
{
    if (f.size() < 7 || f.size() > 8)
        return false;
    bool known = false;
    for (const TKindName& k : kKinds) {
        if (f[0] == k.name) {
            item->kind = k.kind;
            known = true;
        }
    }
    if (!known || !ToInt(f[1], &item->id) || !ToInt(f[2], &item->x) || !ToInt(f[3], &item->y) ||
        !ToInt(f[4], &item->cx) || !ToInt(f[5], &item->cy) || !ParseText(f[6], &item->textId, &item->text))
        return false;
    // The eighth field may be missing or empty, but an empty name inside a list, as in
    // "hidden,,group", matches no style and fails the line.
    if (f.size() == 8 && !f[7].empty()) {
        for (std::string_view style : Split(f[7], ',')) {
            bool found = false;
            for (const TStyleName& s : kStyles) {
                if (style == s.name) {
                    item->styles |= s.bit;
                    found = true;
                }
            }
            if (!found)
                return false;
        }
    }
    return true;
}

} // namespace

bool ParseDialogTemplates(std::string_view text, std::map<UINT, TDLG_TEMPLATE>* out, std::string* error)
{
    out->clear();
    // Points into *out; inserting into a std::map does not move its existing elements.
    TDLG_TEMPLATE* current = nullptr;
    int lineNo = 0;
    for (std::string_view line : Split(text, '\n')) {
        // Blank and comment lines count too, so the number in the error matches the file as an
        // editor shows it.
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string_view> f = Split(line, '\t');
        bool good = false;
        if (f[0] == "dialog") {
            int id = 0;
            TDLG_TEMPLATE dialog;
            // A repeated dialog number is an error, not a replacement. The duplicate test stands
            // last because it needs the id already parsed and positive.
            if (f.size() == 5 && ToInt(f[1], &id) && id > 0 && ToInt(f[2], &dialog.cx) && ToInt(f[3], &dialog.cy) &&
                ParseText(f[4], &dialog.captionId, &dialog.caption) && out->count(static_cast<UINT>(id)) == 0) {
                dialog.id = static_cast<UINT>(id);
                current = &(*out)[dialog.id];
                *current = std::move(dialog);
                good = true;
            }
        } else if (current != nullptr) {
            TDLGITEM_TEMPLATE item;
            if (ParseItem(f, &item)) {
                current->items.push_back(std::move(item));
                good = true;
            }
        }
        if (!good) {
            if (error != nullptr)
                *error = "line " + std::to_string(lineNo) + ": not a template line";
            // Templates parsed before the bad line stay in *out, so a caller must go by the return
            // value.
            return false;
        }
    }
    return true;
}

bool LoadDialogTemplate(UINT id, TDLG_TEMPLATE* out)
{
    QFile file(":/lang/dialogs.txt");
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The parser works on views into these bytes, so they must live until it returns; the
    // templates hold their own strings.
    const QByteArray bytes = file.readAll();
    std::map<UINT, TDLG_TEMPLATE> templates;
    if (!ParseDialogTemplates(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), &templates,
                              nullptr))
        return false;
    const auto it = templates.find(id);
    if (it == templates.end())
        return false;
    *out = it->second;
    return true;
}

std::string DialogTemplateText(UINT textId, const std::string& text)
{
    return textId != 0 ? LoadLangString(textId) : text;
}
