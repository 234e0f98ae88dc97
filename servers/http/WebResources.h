// The web server's answers made from live state: snapshots, PTZ requests, the settings document,
// the mobile page with the channel count, and the SMIL layout of the QuickTime viewer.
#pragma once

#include "platform/WinTypes.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t kConfigXmlBufferSize = 512;
constexpr size_t kSmilBufferSize = 8192;
constexpr int kMobileChannelCountOffset = 458; // right after "var chnum=" in the mobile page

struct TSMIL_REGION
{
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
};

// The query parameters of the SMIL page; false when one of the three is missing or the host text
// is not a host name or address.
struct TSMIL_QUERY
{
    int32_t menuNum = 0;
    int32_t pageNum = 0;
    std::string url;
};
bool ParseSmilQuery(std::string_view query, TSMIL_QUERY* out);

// A host name, a dotted address or a bracketed IPv6 address of 1-255 characters: nothing that
// could change the document it is written into.
bool IsHostText(std::string_view host);

// The PTZ code of a "move=" query (the whole rest after it must be one of the eight words), or -1.
int ParsePtzMove(std::string_view query);

// The channel's current picture, or the placeholder when there is none the user may see. 100.
int ServeVideoJpeg(int socket, int channel, const char* user);
// The channel's current picture when the user may see it and it is encoded already: its reply's
// head into `head`, the JPEG into `picture` (which takes its length). False otherwise, at once.
bool VideoJpegReadyNow(int channel, const char* user, std::string* head, std::vector<BYTE>* picture);
// Posts UM_REMOTE_PTZ to the main window when the user may steer and the query names a move.
// Sends nothing. 0.
int HandlePtzCgi(int channel, std::string_view query, const char* user);

// The settings document into `out` (kConfigXmlBufferSize bytes); its length.
int BuildConfigXml(char* out);
int ServeConfigXml(int socket, std::string_view query);
// The mobile page (table index 18 or 19) with the channel count written in. 0.
int ServeMobilePage(int socket, int index);
int ServeSmilPage(int socket, std::string_view query);
// The SMIL document (at most `size` bytes with its NUL); its length.
int BuildSmilPage(char* out, size_t size, int32_t menuNum, int32_t pageNum, const char* url);
// The rectangle of cell `cell` in a layout of `menuNum` cells: 1, or 0 for a size the layouts lack.
int GetSmilRegion(int32_t width, int32_t height, int32_t menuNum, int32_t cell, TSMIL_REGION* out);

// `digits` decimal digits 1-9 and a NUL; equal within the same second.
void MakeMmsClientId(char* out, int digits);
