/*
 * Keeps one process-wide pointer to the installed sources and hands out a reference even while it
 * is null: callers then reach a stateless object that answers no, zero or null.
 */
#include "channel/ChannelSources.h"

#include <atomic>

namespace {

class CNoSources : public IChannelSources
{
public:
    bool IsHttpH264Model(WORD) override { return false; }
    bool IsHttpJpegModel(WORD) override { return false; }
    BYTE GetModelStreamKind(WORD) override { return 0; }
    int GetPresetCount(WORD) override { return 0; }
    bool HasPresetNameReader(WORD) override { return false; }
    bool HasImageParamReader(WORD) override { return false; }
    LPTHREAD_START_ROUTINE GetThreadProc(ESourceThread) override { return nullptr; }
    CH264Session* CreateStationLink(DWORD, int) override { return nullptr; }
    void DeleteStationLink(CH264Session*) override {}
};

CNoSources g_noSources;
std::atomic<IChannelSources*> g_sources{nullptr};

} // namespace

void SetChannelSources(IChannelSources* sources)
{
    g_sources.store(sources);
}

IChannelSources& GetChannelSources()
{
    // Read once, so the null test and the dereference use the same pointer even if another thread
    // stores null in between.
    IChannelSources* sources = g_sources.load();
    return sources != nullptr ? *sources : g_noSources;
}
