// Pop-up menus: entries with command ids, tracked at a screen point; the chosen entry's command
// goes to the owner window as WM_COMMAND, as a menu without TPM_RETURNCMD sends it.
//
// A CPopupMenuScript in place (tests) answers in the menu's stead: it records each menu and picks
// the entry it was told, without showing anything.
#pragma once

#include "platform/WinTypes.h"

#include <deque>
#include <string>
#include <utility>
#include <vector>

class CWnd;
class QWidget;

constexpr UINT MF_STRING = 0x0000;
constexpr UINT TPM_LEFTALIGN = 0x0000;
constexpr UINT TPM_RIGHTBUTTON = 0x0002;

struct TPOPUP_MENU_ITEM
{
    UINT id;
    std::string text;
};

struct TPOPUP_MENU_REQUEST
{
    int x;
    int y;
    std::vector<TPOPUP_MENU_ITEM> items;
};

class CMenu
{
public:
    BOOL CreatePopupMenu();
    BOOL AppendMenu(UINT flags, UINT id, const std::string& text);
    UINT GetMenuItemCount() const { return static_cast<UINT>(m_items.size()); }
    // Shows the menu at the screen point until the user picks or leaves it; a pick is sent to
    // `owner` (a CWnd that is also the widget the menu belongs to). TRUE when an entry was picked.
    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, QWidget* ownerWidget);

private:
    std::vector<TPOPUP_MENU_ITEM> m_items;
};

class CPopupMenuScript
{
public:
    CPopupMenuScript();
    ~CPopupMenuScript();
    CPopupMenuScript(const CPopupMenuScript&) = delete;
    CPopupMenuScript& operator=(const CPopupMenuScript&) = delete;

    // The next menu picks the entry with this command id (0: the user leaves the menu).
    void Pick(UINT id);
    const std::vector<TPOPUP_MENU_REQUEST>& Requests() const { return m_requests; }

    UINT Choose(const TPOPUP_MENU_REQUEST& request);

private:
    std::deque<UINT> m_picks;
    std::vector<TPOPUP_MENU_REQUEST> m_requests;
};
