// The query readers of the web server's generated answers: channel, PTZ move, SMIL layout, and
// the document made from what the SMIL reader accepts, with every channel showing a source: it
// keeps its head, its base address for the host text as read, its layout, a video for each
// region, and its end.
#include "FuzzDocuments.h"

#include "core/IniSettings.h"
#include "core/StationGlobals.h"
#include "servers/http/HttpRequest.h"
#include "servers/http/WebChannels.h"
#include "servers/http/WebResources.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

class CEveryChannelShows : public IWebChannels
{
public:
    int GetWebJpeg(DWORD, std::vector<BYTE>&) override { return 0; }
    int HasSource(DWORD) override { return 1; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CEveryChannelShows channels;
    SetWebChannels(&channels);
    g_ChannelCount = 16;
    nRtspServerPort = 65535;
    const std::vector<char> bytes(data, data + size);
    const std::string_view query(bytes.data(), bytes.size());
    ParseChannelQuery(query);
    ParsePtzMove(query);
    TSMIL_QUERY smil;
    if (ParseSmilQuery(query, &smil)) {
        std::vector<char> out(kSmilBufferSize);
        const int length = BuildSmilPage(out.data(), out.size(), smil.menuNum, smil.pageNum, smil.url.c_str());
        if (length < 0 || !IsWholeSmilDocument(std::string_view(out.data(), size_t(length)), smil.url, 65535))
            abort();
    }
    return 0;
}
