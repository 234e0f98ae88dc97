/*
 * Each reply here is made whole in memory, then its head and body go out in one SendHttpResponse
 * call, with the head's Content-Length taken from the length of that same body. Pictures and PTZ
 * requests pass the user's rights first, and a picture that cannot be shown is replaced by a
 * placeholder from the web file table, which also supplies the documents' ETags. Query text
 * becomes numbers and a checked host name before it reaches the SMIL builder. A PTZ request leaves
 * as a window message and gets no reply here.
 */
#include "servers/http/WebResources.h"

#include "core/CameraCodes.h"
#include "core/IniSettings.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "core/SettingsRecords.h"
#include "core/StationGlobals.h"
#include "core/UserAccounts.h"
#include "platform/Clock.h"
#include "platform/ui/Window.h"
#include "servers/http/HttpServer.h"
#include "servers/http/WebChannels.h"
#include "servers/http/WebFileTable.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The same for a live picture and for the placeholder, so a caller cannot tell from it which one
// was sent.
constexpr int kSnapshotResult = 100;
constexpr int32_t kSmilWidth = 704;
constexpr int32_t kSmilHeight = 528;
// Two cells side by side are 352 wide each; at half the height each is 352x264, the same 4:3 shape
// as the whole 704x528 frame.
constexpr int32_t kSmilHeightTwo = 264;
constexpr size_t kHostMax = 255;

struct TPTZ_MOVE
{
    const char* word;
    BYTE code;
};
// Words match whole and in lower case. The codes are bytes, so none can be mistaken for the -1
// that means no move.
constexpr TPTZ_MOVE kPtzMoves[] = {
    {"stop", PTZ_STOP},      {"left", PTZ_LEFT},       {"right", PTZ_RIGHT},       {"top", PTZ_UP},
    {"bottom", PTZ_DOWN},    {"zoomin", PTZ_ZOOM_IN},  {"zoomout", PTZ_ZOOM_OUT},  {"auto", PTZ_HOME},
};

// The index is used unchecked: it must be one of the table's own.
const TWEB_FILE& Entry(int index)
{
    return GetWebFileTable()[index];
}

bool LoginOn()
{
    return SystemConfigField(&TSYSTEM_CONFIG::bWebServerLogin) != 0;
}

// Reply head lines shared by the generated documents.
std::string DocumentHead(const char* mime, const char* etag, size_t length)
{
    // The document is made as it is sent, so one time serves as both Date and Last-Modified.
    const std::string date = FormatHttpDate();
    return "HTTP/1.1 200 OK\r\nServer: Halcyonwatch\r\nDate: " + date + "\r\nContent-Type: " + mime
        + "\r\nAccept-Ranges: bytes\r\nLast-Modified: " + date + "\r\nETag: \"" + etag
        + "\"\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// The document sent when the SMIL query cannot be used: the frame's layout with nothing in it.
constexpr char kEmptySmil[] = "<smil>\r\n<head>\r\n<layout>\r\n"
                              "<root-layout id=\"main\" width=\"704\" height=\"528\" background-color=\"#111111\"/>\r\n"
                              "</layout>\r\n</head>\r\n<body>\r\n</body>\r\n</smil>\r\n";

} // namespace

bool IsHostText(std::string_view host)
{
    if (host.empty() || host.size() > kHostMax)
        return false;
    // Only the characters are checked, not the address's form: "[::1]" passes, "[]" is too short.
    // Outside brackets a colon is refused, so "host:80" fails; BuildSmilPage writes the port
    // itself.
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']')
            return false;
        for (char c : host.substr(1, host.size() - 2)) {
            // The cast matters: a byte above 127 may be a negative char, which the ctype functions
            // do not accept.
            if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.')
                return false;
        }
        return true;
    }
    for (char c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
            return false;
    }
    return true;
}

bool ParseSmilQuery(std::string_view query, TSMIL_QUERY* out)
{
    // The frame page sends MenuNum, PageNum and Url in this order. The first parameter ends at the
    // first "&", the PageNum parameter at the one after it; Url runs to the end of the query.
    std::string text(query);
    text = text.substr(0, text.find('\0'));
    // Both offsets are taken before the cuts below. Each cut overwrites one "&" with a NUL and
    // moves nothing, so they stay valid. "MenuNum=4&PageNum=2&Url=host" has PageNum at 10 and Url
    // at 20, its cuts fall at 9 and 19, and the result is 4, 2 and "host".
    const size_t page = text.find("PageNum=");
    const size_t url = text.find("Url=");
    if (page == std::string::npos || url == std::string::npos)
        return false;
    const size_t firstAmp = text.find('&');
    if (firstAmp != std::string::npos)
        text[firstAmp] = '\0';
    const size_t pageAmp = text.find('&', page);
    if (pageAmp != std::string::npos)
        text[pageAmp] = '\0';
    // This view ends at the first NUL, so MenuNum is found only within the first parameter.
    const size_t menu = std::string_view(text.c_str()).find("MenuNum=");
    if (menu == std::string::npos)
        return false;
    // A value without digits reads as 0: BuildSmilPage then shows no cells for the layout, or
    // takes the first page.
    out->menuNum = static_cast<int32_t>(std::strtol(text.c_str() + menu + 8, nullptr, 10));
    out->pageNum = static_cast<int32_t>(std::strtol(text.c_str() + page + 8, nullptr, 10));
    out->url = text.c_str() + url + 4;
    // `out` is already filled when the host is refused, so its values count only when this returns
    // true.
    return IsHostText(out->url);
}

int ParsePtzMove(std::string_view query)
{
    const size_t at = query.find("move=");
    if (at == std::string_view::npos)
        return -1;
    // With nothing after "move=" this is an empty view, which matches no word.
    const std::string_view word = query.substr(at + 5);
    for (const TPTZ_MOVE& move : kPtzMoves) {
        if (word == move.word)
            return move.code;
    }
    return -1;
}

namespace {

std::string VideoJpegHead(int length)
{
    // Expires equals Date, so the picture counts as stale at once. The connection stays open, so
    // the client finds the picture's end by Content-Length alone.
    const std::string date = FormatHttpDate();
    return "HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nServer: Halcyonwatch\r\n"
           "Cache-control: no-cache, must revalidate\r\nDate: "
        + date + "\r\nContent-Type: image/jpeg\r\nAccept-Ranges: bytes\r\nExpires: " + date
        + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

// The range check comes first because the cast would turn a negative channel into a huge number.
bool MayViewChannel(int channel, const char* user)
{
    return channel >= 0 && channel < g_ChannelCount
           && IsRemoteAccessAllowed(RemoteServer::Http, LoginOn() ? 1 : 0, user, RemoteRight::ViewChannel,
                                    static_cast<DWORD>(channel));
}

} // namespace

int ServeVideoJpeg(int socket, int channel, const char* user)
{
    // One buffer per worker for the server's whole run, as large as the largest picture served.
    thread_local std::vector<BYTE> picture;
    // Stays 0 when the user may not view the channel, so a refusal and a missing picture get the
    // same reply.
    int length = 0;
    if (MayViewChannel(channel, user))
        length = GetWebChannels().GetWebJpeg(static_cast<DWORD>(channel), picture);
    const BYTE* body = picture.data();
    // The length decides, never the buffer's content: the buffer outlives the request and may
    // still hold a picture of another channel.
    if (length <= 0 || length > static_cast<int>(picture.size())) {
        const TWEB_FILE& loading = Entry(WEBFILE_LOADING_JPG);
        body = loading.content;
        length = loading.length;
    }
    SendHttpResponse(socket, VideoJpegHead(length), body, static_cast<size_t>(length));
    return kSnapshotResult;
}

bool VideoJpegReadyNow(int channel, const char* user, std::string* head, std::vector<BYTE>* picture)
{
    if (!MayViewChannel(channel, user))
        return false;
    const int length = GetWebChannels().PeekWebJpeg(static_cast<DWORD>(channel), *picture);
    if (length <= 0 || length > static_cast<int>(picture->size()))
        return false;
    *head = VideoJpegHead(length);
    return true;
}

int HandlePtzCgi(int channel, std::string_view query, const char* user)
{
    if (!IsRemoteAccessAllowed(RemoteServer::Http, LoginOn() ? 1 : 0, user, RemoteRight::Ptz,
                               static_cast<DWORD>(channel)))
        return 0;
    const int code = ParsePtzMove(query);
    if (code < 0)
        return 0;
    // Posted, not sent: the worker does not wait for the main window to act on the move.
    PostMessage(GetMainWindowHandle(), UM_REMOTE_PTZ, static_cast<WPARAM>(code), static_cast<LPARAM>(channel));
    return 0;
}

int BuildConfigXml(char* out)
{
    const int written = std::snprintf(
        out, kConfigXmlBufferSize,
        "<?xml version=\"1.0\" ?>\r\n<SETTING>\r\n<CHANNELNUM>%d</CHANNELNUM>\r\n<RTSPPORT>%d</RTSPPORT>\r\n"
        "<CHREC_MOV>%d</CHREC_MOV>\r\n<CHREC_ASF>%d</CHREC_ASF>\r\n<CHREC_FLV>%d</CHREC_FLV>\r\n</SETTING>\r\n",
        static_cast<int32_t>(g_ChannelCount), static_cast<int32_t>(nRtspServerPort),
        static_cast<int32_t>(GetChannelsRecordingAs(REC_FAMILY_MP4_MOV)),
        static_cast<int32_t>(GetChannelsRecordingAs(REC_FAMILY_ASF_WMV)),
        static_cast<int32_t>(GetChannelsRecordingAs(REC_FAMILY_FLV_SWF)));
    // snprintf returns the length the full text would have had; the limit of 511 keeps the result
    // within what the buffer holds.
    return std::min(written, static_cast<int>(kConfigXmlBufferSize) - 1);
}

int ServeConfigXml(int socket, std::string_view)
{
    char document[kConfigXmlBufferSize];
    const int length = BuildConfigXml(document);
    SendHttpResponse(socket, DocumentHead("text/xml", Entry(WEBFILE_CONFIG_XML).etag, static_cast<size_t>(length)),
                     document, static_cast<size_t>(length));
    return 0;
}

int ServeMobilePage(int socket, int index)
{
    const TWEB_FILE& page = Entry(index);
    // The table's page stays as it is for other requests; the count goes into a copy.
    std::vector<BYTE> copy(page.content, page.content + page.length);
    char count[16];
    const int digits = std::snprintf(count, sizeof count, "%d;", static_cast<int32_t>(g_ChannelCount));
    // The count overwrites bytes in place and the page keeps its length: 16 channels put the three
    // bytes "16;" at 458 to 460, without the NUL. A page too short for them goes out unchanged.
    if (kMobileChannelCountOffset + digits <= page.length)
        std::memcpy(copy.data() + kMobileChannelCountOffset, count, static_cast<size_t>(digits));
    SendHttpResponse(socket, DocumentHead(page.mime, page.etag, copy.size()), copy.data(), copy.size());
    return 0;
}

int ServeSmilPage(int socket, std::string_view query)
{
    std::vector<char> document(kSmilBufferSize);
    TSMIL_QUERY parsed;
    int length = 0;
    // `parsed` is used only after a successful parse; otherwise the viewer still gets a 200 with
    // the empty layout.
    if (g_ChannelCount >= 1 && ParseSmilQuery(query, &parsed))
        length = BuildSmilPage(document.data(), document.size(), parsed.menuNum, parsed.pageNum, parsed.url.c_str());
    else
        length = std::snprintf(document.data(), document.size(), "%s", kEmptySmil);
    SendHttpResponse(socket, DocumentHead("text/html", Entry(WEBFILE_QTVIEWER_SMIL).etag, static_cast<size_t>(length)),
                     document.data(), static_cast<size_t>(length));
    return 0;
}

int BuildSmilPage(char* out, size_t size, int32_t menuNum, int32_t pageNum, const char* url)
{
    std::string text;
    const int32_t channels = g_ChannelCount;
    if (pageNum < 1)
        pageNum = 1;
    text += "<smil>\r\n<head>\r\n<meta name=\"title\" content=\"QuickTime Smil\"/>\r\n"
            "<meta name=\"author\" content=\"Halcyonwatch\"/>\r\n"
            "<meta name=\"copyright\" content=\"Halcyonwatch video station\"/>\r\n";
    // The host text is as long as the reader lets it be: it goes in whole, never through a line
    // buffer that would cut the base address and the layout after it.
    text += std::string("<meta name=\"base\" content=\"rtsp://") + url + ":"
        + std::to_string(static_cast<int32_t>(nRtspServerPort)) + "/\"/>\r\n<layout>\r\n";
    char line[256];
    const int32_t height = menuNum == 2 ? kSmilHeightTwo : kSmilHeight;
    std::snprintf(line, sizeof line,
                  "<root-layout id=\"main\" width=\"%d\" height=\"%d\" background-color=\"#111111\"/>\r\n",
                  kSmilWidth, height);
    text += line;
    // One-based numbers of the channels given a region. SMIL wants regions in the head and videos
    // in the body, so the second loop works from this list.
    std::vector<int32_t> shown;
    // The range keeps zero out of the division. Sizes such as 3 or 5 pass here, but GetSmilRegion
    // refuses their cells.
    if (menuNum >= 1 && menuNum <= 16) {
        // Rounded up: 10 channels in fours make 3 pages. A request for page 5 becomes page 3,
        // which starts at channel 8 and shows channels 8 and 9. Limiting the page before the
        // multiplication also keeps `first` within the channels.
        const int32_t pages = (channels + menuNum - 1) / menuNum;
        const int32_t page = std::min(pageNum, std::max<int32_t>(pages, 1));
        const int32_t first = (page - 1) * menuNum;
        for (int32_t cell = 0; cell < menuNum && first + cell < channels; ++cell) {
            const int32_t channel = first + cell;
            TSMIL_REGION region;
            // A layout size without cells gets no region at all, never an unfilled one.
            if (!GetWebChannels().HasSource(static_cast<DWORD>(channel))
                || !GetSmilRegion(kSmilWidth, height, menuNum, cell, &region))
                continue;
            shown.push_back(channel + 1);
            // Ids count the regions written, not the cells. If only channels 0 and 2 of a
            // four-cell page have a source, they get myreg1 and myreg2, and the body pairs ch=3
            // with myreg2; the skipped cells stay background.
            std::snprintf(line, sizeof line,
                          "<region id=\"myreg%d\" left=\"%d\" top=\"%d\" width=\"%d\" height=\"%d\" fit=\"fill\"/>\r\n",
                          static_cast<int32_t>(shown.size()), region.left, region.top, region.width, region.height);
            text += line;
        }
    }
    text += "</layout>\r\n</head>\r\n<body>\r\n<par>\r\n";
    for (size_t k = 0; k < shown.size(); ++k) {
        std::snprintf(line, sizeof line, "<video src=\"video/live.sdp?ch=%d\" region=\"myreg%d\"/>\r\n", shown[k],
                      static_cast<int32_t>(k + 1));
        text += line;
    }
    text += "</par>\r\n</body>\r\n</smil>\r\n";
    if (size == 0)
        return 0;
    // The returned length is what was copied, without the NUL, so the reply head matches the body
    // even when the text is cut.
    const size_t length = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
    return static_cast<int>(length);
}

// Cells run left to right, then down. Division drops remainders: a third of 704 is 234, so three
// columns cover 702 and leave 2 pixels at the right.
int GetSmilRegion(int32_t w, int32_t h, int32_t m, int32_t c, TSMIL_REGION* out)
{
    switch (m) {
    case 1:
        *out = {0, 0, w, h};
        return 1;
    case 2:
        *out = {(w / 2) * (c % 2), 0, w / 2, h};
        return 1;
    case 4:
        *out = {(w / 2) * (c % 2), (h / 2) * (c / 2), w / 2, h / 2};
        return 1;
    case 6: {
        if (c == 0) {
            *out = {0, 0, 2 * (w / 3), 2 * (h / 3)};
            return 1;
        }
        // The large cell covers squares 0, 1, 3 and 4 of a three by three grid; cells 1 to 5 take
        // squares 2, 5, 6, 7 and 8. In a 704x528 frame cell 2 is square 5, at left 468, top 176.
        const int32_t q = c == 1 ? 2 : c + 3;
        *out = {(w / 3) * (q % 3), (h / 3) * (q / 3), w / 3, h / 3};
        return 1;
    }
    case 9:
        *out = {(w / 3) * (c % 3), (h / 3) * (c / 3), w / 3, h / 3};
        return 1;
    case 16:
        *out = {(w / 4) * (c % 4), (h / 4) * (c / 4), w / 4, h / 4};
        return 1;
    default:
        return 0;
    }
}

// `out` needs room for `digits` + 1 characters; ServeVideoAsf passes 11 for 10 digits.
void MakeMmsClientId(char* out, int digits)
{
    // Its own generator, seeded from the second as the players expect, so the C library's shared
    // one is left alone.
    std::minstd_rand generator(static_cast<unsigned>(GetClock().Now()));
    for (int i = 0; i < digits; ++i)
        out[i] = static_cast<char>('1' + generator() % 9);
    // A negative count writes no digits and puts the NUL at the start.
    out[std::max(digits, 0)] = '\0';
}
