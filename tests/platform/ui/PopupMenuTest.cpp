/*
 * Checks menu text parsing on literal strings, then the loaded pack's menu 130 through CMenu. Both
 * tests load the language pack first and unload it at the end, since item texts can come from its
 * strings. Results are flattened to id and text pairs, so one comparison covers a menu's items and
 * their order.
 */
#include "platform/ui/PopupMenu.h"

#include "platform/LangStrings.h"
#include "platform/ui/LanguagePack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Items = std::vector<std::pair<UINT, std::string>>;

Items Flatten(const std::vector<TPOPUP_MENU_ITEM>& items)
{
    Items out;
    for (const TPOPUP_MENU_ITEM& item : items)
        out.emplace_back(item.id, item.text);
    return out;
}

} // namespace

TEST(PopupMenuText, OnlyTheNamedMenusItemsAreTakenAndABadLineRefusesTheFile)
{
    // Mixes both line endings, a comment and a blank line; "#179" must come back as the pack's
    // string 179, "Error".
    const std::string text = "# menus\r\n"
                             "menu\t7\nitem\t1\tSeven\n\n"
                             "menu\t130\r\nitem\t32771\tRestore\nitem\t32772\t#179\n"
                             "menu\t8\nitem\t2\tEight\n";
    ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
    struct Case
    {
        const char* name;
        std::string text;
        UINT id;
        bool found;
        Items items;
    };
    const Case cases[] = {
        {"the middle menu, a string by number", text, 130, true, {{32771, "Restore"}, {32772, "Error"}}},
        {"the first", text, 7, true, {{1, "Seven"}}},
        {"absent", text, 9, false, {}},
        {"an item without text", "menu\t1\nitem\t3\t\n", 1, false, {}},
        {"a command that is no number", "menu\t1\nitem\t3x\tA\n", 1, false, {}},
        {"a menu without items", "menu\t1\n", 1, true, {}},
    };
    for (const Case& c : cases) {
        // The stale entry shows that a refused or empty parse also clears what the caller passed
        // in.
        std::vector<TPOPUP_MENU_ITEM> items{{5, "stale"}};
        EXPECT_EQ(ParseMenuItems(c.text, c.id, &items), c.found) << c.name;
        EXPECT_EQ(Flatten(items), c.items) << c.name;
    }
    UnloadLanguagePack();
}

TEST(PopupMenuText, ThePacksTrayMenuRestoresAndExits)
{
    ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
    CMenu menu;
    ASSERT_TRUE(menu.LoadMenu(130));
    CPopupMenuScript script;
    menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, 1, 2, nullptr, nullptr);
    ASSERT_EQ(script.Requests().size(), 1u);
    EXPECT_EQ(Flatten(script.Requests()[0].items), (Items{{32771, "Restore"}, {32772, "Exit"}}));
    // A failed load must also drop the two items that menu 130 left.
    EXPECT_FALSE(menu.LoadMenu(131));
    EXPECT_EQ(menu.GetMenuItemCount(), 0u);
    UnloadLanguagePack();
}
