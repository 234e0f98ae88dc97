// An RTP-over-HTTP camera's whole reply comes from the network: the reply head, the SDP and the
// packets are read as the receive thread reads them, in reads of sizes the input chooses, inside
// a buffer of the receiver's size.
#include "sources/RtpOverHttp.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Touches every byte handed on, so that a read outside what arrived shows.
class CheckingSink : public IRtpStreamSink
{
public:
    void OnVideoConfig(const BYTE* data, int32_t length) override { Touch(data, length, RTP_CONFIG_BYTES); }
    void OnVideoFormat(const TRTP_FORMAT& format) override { (void)MakeVideoFormatReport(format); }
    void OnAudioFormat(const TRTP_FORMAT& format, int32_t bits) override { (void)MakeAudioFormatReport(format, bits); }
    void OnVideoFrame(const BYTE* data, int32_t length, const TRTP_FORMAT&) override
    {
        Touch(data, length, RTP_ACCESS_UNIT_BYTES);
    }
    void OnAudioFrame(const BYTE* data, int32_t length, const TRTP_FORMAT&) override
    {
        Touch(data, length, RTP_RECEIVE_BUFFER_BYTES);
    }

private:
    static void Touch(const BYTE* data, int32_t length, int32_t limit)
    {
        if (length < 0 || length >= limit)
            __builtin_trap();
        volatile BYTE sum = 0;
        for (int32_t i = 0; i < length; ++i)
            sum = BYTE(sum + data[i]);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t readSize = 1 + size_t(data[0]) * 16;
    ++data;
    --size;

    std::string challenge;
    CheckRtspReplyStatus(reinterpret_cast<const char*>(data), size, &challenge);
    if (challenge.size() > 1024)
        __builtin_trap();

    std::vector<BYTE> buffer(size_t(RTP_RECEIVE_BUFFER_BYTES) + 1);
    CheckingSink sink;
    std::unique_ptr<CRtpPacketReader> reader;
    size_t fill = 0;
    for (size_t at = 0; at < size;) {
        if (fill >= size_t(RTP_RECEIVE_BUFFER_BYTES))
            fill = 0;
        const size_t got = std::min({readSize, size - at, size_t(RTP_RECEIVE_BUFFER_BYTES) - fill});
        std::memcpy(buffer.data() + fill, data + at, got);
        at += got;
        fill += got;
        buffer[fill] = 0;
        if (!reader) {
            const int head = CheckRtspReplyStatus(reinterpret_cast<const char*>(buffer.data()), fill, nullptr);
            if (head == 0)
                continue;
            if (head < 4)
                return 0;
            TSDP_MEDIA media;
            const int sdp = ParseSdpMedia(reinterpret_cast<const char*>(buffer.data()) + head, fill - size_t(head), &media);
            if (sdp < 0)
                continue;
            const size_t used = size_t(head) + size_t(sdp);
            if (used > fill)
                __builtin_trap();
            std::memmove(buffer.data(), buffer.data() + used, fill - used);
            fill -= used;
            reader = std::make_unique<CRtpPacketReader>(media, sink);
        }
        const size_t taken = reader->TakePackets(buffer.data(), fill);
        if (taken > fill)
            __builtin_trap();
        std::memmove(buffer.data(), buffer.data() + taken, fill - taken);
        fill -= taken;
    }
    return 0;
}
