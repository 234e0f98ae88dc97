#include "servers/http/WebChannels.h"

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "core/StationGlobals.h"

#include <atomic>

namespace {

class CStationWebChannels : public IWebChannels
{
public:
    int GetWebJpeg(DWORD, BYTE*, int) override { return 0; }
    int HasSource(DWORD channel) override
    {
        if (channel >= g_ChannelCount || channel >= MAX_CHANNELS)
            return 0;
        const CChannel* ch = g_Channels[channel].load();
        return ch != nullptr ? ch->HasSource() : 0;
    }
};

CStationWebChannels g_StationChannels;
std::atomic<IWebChannels*> g_WebChannels{nullptr};

} // namespace

void SetWebChannels(IWebChannels* channels)
{
    g_WebChannels.store(channels);
}

IWebChannels& GetWebChannels()
{
    IWebChannels* channels = g_WebChannels.load();
    return channels != nullptr ? *channels : g_StationChannels;
}
