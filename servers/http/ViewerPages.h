// The stand-alone viewer pages the remote-access panel exports. Unlike the served pages, which
// address the station relative to their own origin, these carry the station's address and ports,
// so they work from any web server or straight from disk.
#pragma once

#include "platform/WinTypes.h"

#include <string>

// The players the pages embed: the station's own viewer control (the same object as on the served
// viewer-control page) and the outside vendors' players.
constexpr const char* kViewerControlClassId = "6C0F8E52-3B1D-4A7E-9C25-8D41F0A3B7E6";
constexpr const char* kViewerControlCodebase = "TarnovaPlayer.cab#version=3,7,9,0";
constexpr const char* kViewerControlUser = "admin";
constexpr const char* kViewerControlPluginPage = "https://example.invalid/halcyonwatch/plugin/";
constexpr const char* kWmpClassId = "22D6F312-B0F6-11D0-94AB-0080C74C7E95";
constexpr const char* kQuickTimeClassId = "02BF25D5-8C17-4B23-BC80-D3488ABDDC6B";
constexpr const char* kQuickTimeCodebase = "https://www.apple.com/qtactivex/qtplugin.cab";
constexpr const char* kQuickTimePluginPage = "https://www.apple.com/quicktime/download/";
constexpr const char* kRealPlayerClassId = "CFCDAA03-8BE4-11cf-B84B-0020AFBBCCFA";
constexpr const char* kFlashClassId = "D27CDB6E-AE6D-11cf-96B8-444553540000";
constexpr const char* kFlashCodebase =
    "https://download.macromedia.com/pub/shockwave/cabs/flash/swflash.cab#version=8,0,0,0";
constexpr const char* kFlashPluginPage = "https://www.adobe.com/go/getflashplayer";

// What an exported page needs to reach the station.
struct TVIEWER_PAGE_SETTINGS
{
    std::string address; // host name or dotted address, checked with IsHostText
    int channelCount = 0;
    WORD webPort = 80;
    WORD rtspPort = 554;
    WORD h264Port = 17518;
};

// One export of the panel: its button, the pages written, the built-in files copied beside them
// (URLs of the web file table), the closing text of its message and whether a blank line comes
// before it.
struct TVIEWER_EXPORT
{
    UINT buttonId;
    const char* pages[2];
    const char* copies[4];
    UINT closingText;
    bool blankLineBeforeClosing;
};

constexpr int VIEWER_EXPORT_COUNT = 6;
extern const TVIEWER_EXPORT g_ViewerExports[VIEWER_EXPORT_COUNT];

// The export of a button, or null.
const TVIEWER_EXPORT* FindViewerExport(UINT buttonId);

// The page's text with "\n" line ends; empty for a name that is no exported page.
std::string BuildViewerPage(const char* name, const TVIEWER_PAGE_SETTINGS& settings);

// The export's message: the lead text, each written file's path (folder "/" name, later ones on
// lines of their own indented 14 blanks) and the closing text.
std::string FormatViewerExportMessage(const TVIEWER_EXPORT& entry, const std::string& folder,
                                      const std::string& lead, const std::string& closing);
