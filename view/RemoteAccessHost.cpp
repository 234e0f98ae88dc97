/*
 * Holds the host that supplies addresses and page exports, with a fallback while none is set. The
 * fallback still looks up the LAN address, gives 0 as the public one and answers an export with an
 * error text.
 */
#include "view/RemoteAccessHost.h"

#include "core/SystemProbes.h"
#include "platform/LangStrings.h"

#include <atomic>

namespace {

constexpr UINT kErrorCaption = 179;
constexpr UINT kNoRecordFolderText = 593;

class CNoStationHost : public IRemoteAccessHost
{
public:
    DWORD GetPublicIpAddress() override { return 0; }
    BOOL GetLocalIpAddress(BYTE address[4]) override { return ::GetLocalIpAddress(address); }
    TREMOTE_ACCESS_MESSAGE ExportViewerPages(UINT, const std::string&) override
    {
        return {kErrorCaption, LoadLangString(kNoRecordFolderText)};
    }
};

std::atomic<IRemoteAccessHost*> g_Host{nullptr};

} // namespace

// The host is not owned here, and a running address check keeps using the one it started with.
// Call WaitForPublicAddressLookup before destroying a host.
void SetRemoteAccessHost(IRemoteAccessHost* host)
{
    g_Host.store(host);
}

IRemoteAccessHost& GetRemoteAccessHost()
{
    static CNoStationHost none;
    IRemoteAccessHost* host = g_Host.load();
    return host != nullptr ? *host : none;
}
