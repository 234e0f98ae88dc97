/*
 * Holds the one process-wide pointer to the installed links as an atomic, so it is read without a
 * lock, and hands out a do-nothing object while it is null.
 */
#include "channel/ChannelLinks.h"

#include <atomic>

namespace {

class CNoLinks : public IChannelLinks
{
public:
    bool IsCameraBrand(WORD, const char*) override { return false; }
    void NotifyFtpUploader(int) override {}
};

CNoLinks g_noLinks;
std::atomic<IChannelLinks*> g_links{nullptr};

} // namespace

void SetChannelLinks(IChannelLinks* links)
{
    g_links.store(links);
}

IChannelLinks& GetChannelLinks()
{
    IChannelLinks* links = g_links.load();
    return links != nullptr ? *links : g_noLinks;
}
