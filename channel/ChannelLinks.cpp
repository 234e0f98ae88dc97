#include "channel/ChannelLinks.h"

#include <atomic>

namespace {
std::atomic<IChannelLinks*> g_links{nullptr};
}

void SetChannelLinks(IChannelLinks* links)
{
    g_links.store(links);
}

bool IsCameraBrand(WORD modelKey, const char* brandName)
{
    IChannelLinks* links = g_links.load();
    return links != nullptr && links->IsCameraBrand(modelKey, brandName);
}

void NotifyFtpUploader(int channelIndex)
{
    if (IChannelLinks* links = g_links.load())
        links->NotifyFtpUploader(channelIndex);
}
