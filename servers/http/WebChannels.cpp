/*
 * Answers the web server's picture questions from a replacement installed at run time, or else
 * from the station's own channel slots; each GetWebChannels call makes the choice anew.
 */
#include "servers/http/WebChannels.h"

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "core/StationGlobals.h"

#include <atomic>

namespace {

class CStationWebChannels : public IWebChannels
{
public:
    int GetWebJpeg(DWORD channel, std::vector<BYTE>& buffer) override
    {
        CChannel* ch = Find(channel);
        return ch != nullptr ? ch->GetWebJpeg(buffer) : 0;
    }
    int PeekWebJpeg(DWORD channel, std::vector<BYTE>& buffer) override
    {
        CChannel* ch = Find(channel);
        return ch != nullptr ? ch->PeekWebJpeg(buffer) : 0;
    }
    int HasSource(DWORD channel) override
    {
        const CChannel* ch = Find(channel);
        return ch != nullptr ? ch->HasSource() : 0;
    }

private:
    static CChannel* Find(DWORD channel)
    {
        // A number past either limit, like a slot that holds null, gives null, which the three
        // callers above turn into 0.
        if (channel >= g_ChannelCount || channel >= MAX_CHANNELS)
            return nullptr;
        return g_Channels[channel].load();
    }
};

CStationWebChannels g_StationChannels;
std::atomic<IWebChannels*> g_WebChannels{nullptr};

} // namespace

void SetWebChannels(IWebChannels* channels)
{
    // Only the pointer is kept and nothing here deletes it, so the object must outlive its use.
    g_WebChannels.store(channels);
}

IWebChannels& GetWebChannels()
{
    IWebChannels* channels = g_WebChannels.load();
    return channels != nullptr ? *channels : g_StationChannels;
}
