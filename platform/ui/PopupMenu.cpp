/*
 * Parses tab-separated menu text into entries, keeps them in a menu object, and runs that menu
 * either as a QMenu or through a script object registered in a global pointer. Loading parses into
 * a temporary list and moves it in only on success, so a failed load leaves the menu empty. Both
 * ways of tracking end in a single command id, where 0 means nothing was picked; a nonzero id goes
 * to the owner's WindowProc before the call returns.
 */
#include "platform/ui/PopupMenu.h"

#include "platform/LangStrings.h"
#include "platform/ui/Window.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QPointer>

#include <charconv>

namespace {

// Set by the script's constructor and not owned; while it is null, menus are really shown.
CPopupMenuScript* g_pMenuScript = nullptr;

// The fields are views into `line` and live no longer than its text. Empty fields are kept: two
// tabs in a row give an empty field between them, and an empty line gives one empty field.
std::vector<std::string_view> SplitTabs(std::string_view line)
{
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
        if (tab == std::string_view::npos)
            return fields;
        start = tab + 1;
    }
}

bool ParseNumber(std::string_view text, UINT* value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value);
    // The whole text has to be the number: "12x" stops early and fails, though *value already
    // holds 12 by then.
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

} // namespace

bool ParseMenuItems(std::string_view text, UINT id, std::vector<TPOPUP_MENU_ITEM>* items)
{
    items->clear();
    bool found = false;
    bool inside = false;
    size_t start = 0;
    // A last line without a newline sets start to size + 1, which ends the loop; after a closing
    // newline one more empty line is read and skipped.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#')
            continue;
        const std::vector<std::string_view> f = SplitTabs(line);
        UINT number = 0;
        if (f.size() == 2 && f[0] == "menu" && ParseNumber(f[1], &number)) {
            // The first menu with this number wins: a later one finds `found` set and turns
            // `inside` off, so its items are passed over.
            inside = number == id && !found;
            found = found || inside;
        } else if (f.size() == 3 && f[0] == "item" && ParseNumber(f[1], &number) && !f[2].empty()) {
            // Items of other menus are skipped only after their form was checked, so a malformed
            // line anywhere fails the whole text.
            if (!inside)
                continue;
            UINT textId = 0;
            std::string label(f[2]);
            // "#12" loads string 12, while "#abc" is no number and stays the label as written.
            if (f[2].front() == '#' && ParseNumber(f[2].substr(1), &textId))
                label = LoadLangString(textId);
            items->push_back({number, std::move(label)});
        } else {
            items->clear();
            return false;
        }
    }
    return found;
}

BOOL CMenu::LoadMenu(UINT id)
{
    m_items.clear();
    QFile file(":/lang/menus.txt");
    if (!file.open(QIODevice::ReadOnly))
        return FALSE;
    const QByteArray bytes = file.readAll();
    std::vector<TPOPUP_MENU_ITEM> items;
    if (!ParseMenuItems(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), id, &items))
        return FALSE;
    m_items = std::move(items);
    return TRUE;
}

BOOL CMenu::CreatePopupMenu()
{
    m_items.clear();
    return TRUE;
}

BOOL CMenu::AppendMenu(UINT, UINT id, const std::string& text)
{
    m_items.push_back({id, text});
    return TRUE;
}

BOOL CMenu::TrackPopupMenu(UINT, int x, int y, CWnd* owner, QWidget* ownerWidget)
{
    UINT chosen = 0;
    if (g_pMenuScript != nullptr) {
        chosen = g_pMenuScript->Choose({x, y, m_items});
    } else {
        QMenu menu(ownerWidget);
        for (const TPOPUP_MENU_ITEM& item : m_items)
            menu.addAction(QString::fromStdString(item.text))->setData(item.id);
        // The owner may go while the menu runs its own loop.
        QPointer<QWidget> alive(ownerWidget);
        QAction* action = menu.exec(QPoint(x, y));
        if (action != nullptr && (ownerWidget == nullptr || alive != nullptr))
            chosen = action->data().toUInt();
    }
    // An entry whose own id is 0 therefore counts as no pick and sends nothing.
    if (chosen == 0)
        return FALSE;
    if (owner != nullptr)
        owner->WindowProc(WM_COMMAND, chosen, 0);
    return TRUE;
}

CPopupMenuScript::CPopupMenuScript()
{
    g_pMenuScript = this;
}

CPopupMenuScript::~CPopupMenuScript()
{
    // A script made later may have taken the place; destroying the older one must not unhook it.
    if (g_pMenuScript == this)
        g_pMenuScript = nullptr;
}

void CPopupMenuScript::Pick(UINT id)
{
    m_picks.push_back(id);
}

UINT CPopupMenuScript::Choose(const TPOPUP_MENU_REQUEST& request)
{
    // Recorded before the picks are looked at, so a menu that is left without a pick shows up in
    // the requests too.
    m_requests.push_back(request);
    if (m_picks.empty())
        return 0;
    const UINT id = m_picks.front();
    m_picks.pop_front();
    return id;
}
