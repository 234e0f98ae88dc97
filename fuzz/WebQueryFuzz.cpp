// The query readers of the web server's generated answers: channel, PTZ move, SMIL layout (and
// the document made from what the SMIL reader accepts).
#include "core/StationGlobals.h"
#include "servers/http/HttpRequest.h"
#include "servers/http/WebResources.h"

#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    g_ChannelCount = 16;
    const std::vector<char> bytes(data, data + size);
    const std::string_view query(bytes.data(), bytes.size());
    ParseChannelQuery(query);
    ParsePtzMove(query);
    TSMIL_QUERY smil;
    if (ParseSmilQuery(query, &smil)) {
        std::vector<char> out(kSmilBufferSize);
        BuildSmilPage(out.data(), out.size(), smil.menuNum, smil.pageNum, smil.url.c_str());
    }
    return 0;
}
