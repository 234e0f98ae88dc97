#include "platform/ui/PopupMenu.h"

#include "platform/ui/Window.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

namespace {

CPopupMenuScript* g_pMenuScript = nullptr;

} // namespace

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
    if (g_pMenuScript == this)
        g_pMenuScript = nullptr;
}

void CPopupMenuScript::Pick(UINT id)
{
    m_picks.push_back(id);
}

UINT CPopupMenuScript::Choose(const TPOPUP_MENU_REQUEST& request)
{
    m_requests.push_back(request);
    if (m_picks.empty())
        return 0;
    const UINT id = m_picks.front();
    m_picks.pop_front();
    return id;
}
