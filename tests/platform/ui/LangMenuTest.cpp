/*
 * Checks menus described by text, first in the parser and then as menus built from a loaded
 * language pack. The parser turns tab-separated lines into pop-ups grouped by menu id, where each
 * line belongs to the latest menu or pop-up above it. The pack test needs the pack loaded before a
 * submenu can be requested.
 */
#include "platform/ui/LangMenu.h"

#include "platform/ui/LanguagePack.h"
#include "platform/ui/PopupMenu.h"

#include <gtest/gtest.h>

namespace {

TEST(LangMenu, ParsesMenusPopupsAndItemsAndRefusesStrayLines)
{
    std::map<UINT, std::vector<TLANG_POPUP>> menus;
    // Also covers a comment, a blank line, a CRLF ending and a last line without a newline.
    ASSERT_TRUE(ParseLangMenus("# c\n\nmenu\t7\npopup\tA\nitem\t1\tOne\r\nitem\t2\tTwo\npopup\tB\nmenu\t9\npopup\tC\n"
                               "item\t3\tThree",
                               &menus, nullptr));
    ASSERT_EQ(menus.size(), 2u);
    ASSERT_EQ(menus[7].size(), 2u);
    EXPECT_EQ(menus[7][0].text, "A");
    EXPECT_EQ(menus[7][0].items, (std::vector<std::pair<UINT, std::string>>{{1, "One"}, {2, "Two"}}));
    EXPECT_TRUE(menus[7][1].items.empty());
    EXPECT_EQ(menus[9][0].items, (std::vector<std::pair<UINT, std::string>>{{3, "Three"}}));

    const char* bad[] = {
        "item\t1\tOne",                     // before any menu
        "menu\t7\nitem\t1\tOne",            // before any pop-up
        "popup\tA",                         // before any menu
        "menu\tx",                          // not a number
        "menu\t7\npopup\tA\nitem\t1",       // no text
        "menu\t7\npopup\tA\nitem\t-1\tOne", // not a command id
        "menu\t7\nseparator",               // no such line
    };
    for (const char* text : bad) {
        std::string error;
        std::map<UINT, std::vector<TLANG_POPUP>> m;
        // Each refusal has to come with a message.
        EXPECT_FALSE(ParseLangMenus(text, &m, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(LangMenu, TheTrayMenuOfThePack)
{
    ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
    CMenu menu;
    ASSERT_TRUE(LoadLangSubMenu(130, 0, &menu));
    EXPECT_EQ(menu.GetMenuItemCount(), 2u);
    CMenu none;
    // Menu 130 has no second pop-up, and 131 does not exist.
    EXPECT_FALSE(LoadLangSubMenu(130, 1, &none));
    EXPECT_FALSE(LoadLangSubMenu(131, 0, &none));
    UnloadLanguagePack();
}

} // namespace
