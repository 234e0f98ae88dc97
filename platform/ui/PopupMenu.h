// Pop-up menus: entries with command ids, tracked at a screen point; the chosen entry's command
// goes to the owner window as WM_COMMAND, as a menu without TPM_RETURNCMD sends it. A menu of the
// language pack (":/lang/menus.txt", by number) is loaded as the pop-up it holds.
//
// A CPopupMenuScript in place (tests) answers in the menu's stead: it records each menu and picks
// the entry it was told, without showing anything.
#pragma once

#include "platform/WinTypes.h"

#include <deque>
#include <string>
#include <string_view>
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

// The items of menu `id` in the text of menus.txt:
//   menu<TAB>number
//   item<TAB>command id<TAB>text ("#N": string N of the pack)
// '#' starts a comment line. False when the text has no such menu or a line is not a menu line.
bool ParseMenuItems(std::string_view text, UINT id, std::vector<TPOPUP_MENU_ITEM>* items);

class CMenu
{
public:
    BOOL CreatePopupMenu();
    // The pack's menu `id` as this pop-up's entries; FALSE (and no entries) when the pack has none.
    BOOL LoadMenu(UINT id);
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
