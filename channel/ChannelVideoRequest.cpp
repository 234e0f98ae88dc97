// What the stream receivers ask of the channel: the brand's stream request line and the event-log
// entry of the connect target.
#include "channel/Channel.h"

#include "core/EventLog.h"
#include "core/ScopedLock.h"
#include "core/TextField.h"
#include "platform/LangStrings.h"
#include "sources/CameraTable.h"

namespace {
constexpr UINT kTextConnectTarget = 373;
constexpr int kEventLogNetwork = 2;
constexpr int32_t kResolutionLarge = 32;
constexpr int32_t kResolutionSmall = 8;
} // namespace

int CChannel::BuildVideoRequestLine(uint32_t, WORD modelKey, const char* streamPath, const char* user,
                                    const char* password, std::string* requestLine)
{
    // The H.264 models build their own request; keys of other brands keep the caller's line.
    if (!IsCameraBrand(modelKey, "KORVEX") || (modelKey & 0xFF) < 2)
        return 1;
    const int32_t resolution = GetConnectionSettings().vidsize ? kResolutionLarge : kResolutionSmall;
    *requestLine = std::string("GET /") + streamPath + "?user=" + EncodeRequestCredential(user) +
                   "&pwd=" + EncodeRequestCredential(password) + "&resolution=" + std::to_string(resolution) +
                   "&rate=0 HTTP/1.1";
    return 1;
}

void CChannel::LogConnectTarget(uint32_t address)
{
    if (IsAttemptQuiet())
        return;
    const std::string host(FieldText(GetSourceSettings().netipaddr));
    const int32_t channel = m_channelIndex + 1;
    ::WriteEventLog(kEventLogNetwork, channel,
                    FormatLangString(kTextConnectTarget, channel, host.c_str(), int32_t(address >> 24),
                                     int32_t(address >> 16 & 0xFF), int32_t(address >> 8 & 0xFF),
                                     int32_t(address & 0xFF)));
}
