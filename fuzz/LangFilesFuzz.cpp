// The language pack's dialog templates and pop-up menus as anyone who swaps the pack may write
// them: the first byte picks the file, the second the menu number looked for.
#include "platform/ui/DialogTemplate.h"
#include "platform/ui/PopupMenu.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const bool dialogs = (data[0] & 1) != 0;
    const UINT menu = data[1];
    // An exact-size heap copy, so that a read past the file's end is caught.
    const std::vector<char> file(data + 2, data + size);
    const std::string_view text(file.data(), file.size());
    if (dialogs)
    {
        std::map<UINT, TDLG_TEMPLATE> templates;
        std::string error;
        ParseDialogTemplates(text, &templates, &error);
    }
    else
    {
        std::vector<TPOPUP_MENU_ITEM> items;
        ParseMenuItems(text, menu, &items);
    }
    return 0;
}
