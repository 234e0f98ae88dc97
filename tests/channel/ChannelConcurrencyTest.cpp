// Channels under several threads at once; meant for ThreadSanitizer and AddressSanitizer runs.
#include "channel/Channel.h"

#include "channel/ChannelGlobals.h"
#include "channel/ChannelSources.h"
#include "channel/ChannelTestAccess.h"
#include "channel/ChannelTypes.h"
#include "channel/media/Media.h"
#include "core/JpegCodec.h"
#include "core/Messages.h"
#include "core/RtspAudioQueue.h"
#include "core/RtspVideoQueue.h"
#include "core/ScopedLock.h"
#include "core/StreamQueue.h"
#include "platform/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using A = CChannelTestAccess;

namespace {

// Measured on the steady clock, so a change of the system time neither cuts a timed loop short nor
// keeps it running.
bool Elapsed(std::chrono::steady_clock::time_point start, std::chrono::milliseconds span)
{
    return std::chrono::steady_clock::now() - start >= span;
}

// Counts the receivers between their entry and their exit. It lives at namespace scope because the
// thread routine is a plain function that is given nothing but its channel.
std::atomic<int> g_receiving{0};

// A station stream client that receives nothing until it is told to stop.
DWORD IdleStationReceiver(void* param)
{
    // The cast relies on the channel passing itself as the thread parameter.
    auto* channel = static_cast<CChannel*>(param);
    g_receiving.fetch_add(1);
    // The flag is polled on the channel itself, so the channel must outlive this thread. A stop is
    // noticed after about a millisecond's sleep.
    while (!channel->IsReceiveStopped())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_receiving.fetch_sub(1);
    return 0;
}

// Offers just enough of the source layer for a station connection: a receive thread that does no
// networking. Every other thread kind gets no routine, and the model queries answer false or 0.
class IdleStationSources : public IChannelSources
{
public:
    bool IsHttpH264Model(WORD) override { return false; }
    bool IsHttpJpegModel(WORD) override { return false; }
    BYTE GetModelStreamKind(WORD) override { return 0; }
    int GetPresetCount(WORD) override { return 0; }
    bool HasPresetNameReader(WORD) override { return false; }
    bool HasImageParamReader(WORD) override { return false; }
    LPTHREAD_START_ROUTINE GetThreadProc(ESourceThread kind) override
    {
        return kind == SOURCE_THREAD_STATION ? IdleStationReceiver : nullptr;
    }
    CH264Session* CreateStationLink(DWORD, int) override { return nullptr; }
    void DeleteStationLink(CH264Session*) override {}
};

} // namespace

TEST(ChannelConcurrency, ThirtyTwoChannelsStartRunQuitAndJoin)
{
    // A second round is possible because the first one leaves every entry null; a store over a
    // live pointer would leak that channel and its thread.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < MAX_CHANNELS; ++i)
            g_Channels[i].store(new CChannel(i));
        for (int i = 0; i < MAX_CHANNELS; ++i) {
            CChannel* channel = g_Channels[i].load();
            ASSERT_TRUE(channel->HasThread());
            // Only the acceptance of each post is checked. Nothing waits for the handling, so
            // messages may still be queued when the thread is told to quit or its channel is
            // deleted.
            for (UINT msg : {UM_PROCESS_FRAMES, UINT(1849), UM_KEEPALIVE_TICK, UM_CAMERA_COMMAND, UM_DAY_CHANGED})
                EXPECT_TRUE(PostThreadMessage(channel->GetThreadId(), msg, 0, 0));
        }
        // The first round quits every thread before deleting, as the shutdown does; the second
        // leaves it to each destructor.
        if (round == 0)
            for (auto& entry : g_Channels)
                entry.load()->PostQuit();
        // The exchange empties the entry before the delete begins, so a thread that looks the
        // channel up meanwhile finds null and not an object being destroyed.
        for (auto& entry : g_Channels)
            delete entry.exchange(nullptr);
    }
}

// The main window asks whether a channel waits for a reconnection while the channel thread starts
// and stops its receive thread.
TEST(ChannelConcurrency, ReconnectIsAskedWhileTheReceiveThreadComesAndGoes)
{
    ASSERT_EQ(MediaInit(), 1);
    IdleStationSources sources;
    // The sources are a local object installed for the whole process. The inner block destroys the
    // channel first, so its threads are done with them before they are withdrawn.
    SetChannelSources(&sources);
    {
        CChannel channel(0);
        std::atomic<bool> stop{false};
        // Asks without any pause, so that the calls fall on as many different moments of a
        // thread's start and stop as possible.
        std::thread watcher([&] {
            while (!stop.load())
                (void)channel.NeedsReconnect();
        });
        // The pairs are posted without waiting for their effect, so the channel thread works
        // through up to 80 queued messages while the watcher keeps asking.
        for (int i = 0; i < 40; ++i) {
            ASSERT_TRUE(PostThreadMessage(channel.GetThreadId(), UM_CONNECT_STATION, 0, 0));
            ASSERT_TRUE(PostThreadMessage(channel.GetThreadId(), UM_DISCONNECT, kDisconnectStationClient,
                                          kReasonStreamBroken));
        }
        // The pairs before this one give a broken stream as their reason. This last disconnect has
        // both parameters 0, and after it the channel must have no source and want no
        // reconnection.
        ASSERT_TRUE(PostThreadMessage(channel.GetThreadId(), UM_DISCONNECT, 0, 0));
        const auto start = std::chrono::steady_clock::now();
        // An empty queue is not enough, since the last message may have been taken off it and
        // still be in work; the source type shows that it has finished. The limit of 60 seconds
        // turns a hang into a failed check.
        while ((GetThreadQueueLength(channel.GetThreadId()) != 0 || channel.GetSourceType() != SOURCE_NONE) &&
               !Elapsed(start, std::chrono::seconds(60)))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop.store(true);
        watcher.join();
        EXPECT_EQ(channel.GetSourceType(), SOURCE_NONE);
        EXPECT_FALSE(channel.NeedsReconnect());
    }
    EXPECT_EQ(g_receiving.load(), 0); // every receive thread was joined
    SetChannelSources(nullptr);
    MediaExit();
}

TEST(ChannelConcurrency, ClientsComeAndGoWhileTheChannelFansOut)
{
    CChannel channel(0);
    std::atomic<bool> stop{false};
    std::atomic<long> stored{0};

    std::thread producer([&] {
        // Larger than the longest length sent, 200 + 1999 = 2199 bytes, which also fits the
        // readers' buffers of 4096.
        std::vector<BYTE> packet(3000, 0x5A);
        for (unsigned n = 0; !stop.load(); ++n) {
            const bool video = n % 4 != 3;
            // Three packets of four are video, and n = 3, 7, 11 and so on are audio. Multiples of
            // 30 are even and so never audio, which makes every 30th packet a video key frame. The
            // length in the word must match the length passed below.
            const DWORD word = MakeFrameWord(video, 1, 200 + n % 2000, !video || n % 30 == 0, 10, 0);
            channel.DistributeFrame(packet.data(), 200 + n % 2000, word);
        }
    });

    // Each client registers its own ring, reads a little, removes it and frees it at once.
    auto client = [&](int kind) {
        std::vector<BYTE> buffer(4096);
        DWORD flags = 0;
        while (!stop.load()) {
            if (kind == 0) {
                // The client owns the ring and the channel is handed a bare pointer, so the
                // removal has to come before the end of this block frees it. Once the removal has
                // returned, the fan-out may not touch the ring; a late access is what
                // AddressSanitizer would report. The two RTSP branches follow the same order.
                auto ring = std::make_unique<CStreamQueue>();
                ring->SetHeaderWanted(1);
                if (channel.AddStreamClient(ring.get())) {
                    // The reads do not wait for data: each adds 1 if it brought a frame and 0 if
                    // not, so a client may leave with nothing.
                    for (int i = 0; i < 50; ++i)
                        stored += ring->GetFrame(buffer.data(), &flags, 4096) > 0;
                    channel.RemoveStreamClient(ring.get());
                }
            } else if (kind == 1) {
                auto ring = std::make_unique<CRtspVideoQueue>();
                if (channel.AddRtspVideoClient(ring.get())) {
                    for (int i = 0; i < 50; ++i)
                        stored += ring->GetFrame(buffer.data(), &flags, 4096) > 0;
                    channel.RemoveRtspVideoClient(ring.get());
                }
            } else {
                auto ring = std::make_unique<CRtspAudioQueue>();
                if (channel.AddRtspAudioClient(ring.get())) {
                    for (int i = 0; i < 50; ++i)
                        stored += ring->GetFrame(buffer.data(), &flags, 4096) > 0;
                    channel.RemoveRtspAudioClient(ring.get());
                }
            }
        }
    };
    std::vector<std::thread> clients;
    // Two clients of each kind, so that registrations also meet others of their own kind.
    for (int i = 0; i < 6; ++i)
        clients.emplace_back(client, i % 3);

    // Long-lived clients stay registered throughout.
    CStreamQueue steady;
    ASSERT_EQ(channel.AddStreamClient(&steady), 1);

    const auto start = std::chrono::steady_clock::now();
    std::vector<BYTE> buffer(4096);
    DWORD flags = 0;
    // This thread drains the steady ring while the others come and go, so one registration lives
    // through all the changes around it.
    while (!Elapsed(start, std::chrono::seconds(10)))
        stored += steady.GetFrame(buffer.data(), &flags, 4096) > 0;
    stop.store(true);
    // Every thread uses the channel and the locals by reference, so all are joined before any of
    // these goes out of scope.
    producer.join();
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(channel.RemoveStreamClient(&steady), 1);
    EXPECT_GT(stored.load(), 0);
}

TEST(ChannelConcurrency, RenderThreadPaintsWhileSlotsAreResizedAndFreed)
{
    CChannel channel(0);
    // Room for 320 * 240 * 3 / 2 = 115200 bytes a slot, between the two sizes the capture side
    // writes.
    A::AllocSlots(channel, 320, 240, 320 * 240 * 3 / 2, 320);
    std::atomic<bool> stop{false};
    std::atomic<long> painted{0};

    // The capture side: fills the capture slot when it is free, growing it when the picture is
    // larger, under the slot guard.
    std::thread capture([&] {
        int slot = 0;
        for (unsigned n = 0; !stop.load(); ++n) {
            TFRAME_SLOT& s = A::Slot(channel, slot);
            // The state decides whose slot it is: capture touches free ones, render touches ready
            // ones. The acquire load pairs with the render side's release store, so its reading is
            // over before the slot is written again.
            if (s.state.load(std::memory_order_acquire) != FRAME_SLOT_FREE) {
                std::this_thread::yield();
                continue;
            }
            // 176x144 takes 38016 bytes and fits a fresh slot; 352x288 takes 152064 and forces it
            // to grow.
            const int32_t w = n % 2 ? 352 : 176, h = n % 2 ? 288 : 144;
            {
                CScopedLock guard(A::SlotGuard(channel));
                // The ring may be detached at this moment. The slot stays free and the index stays
                // put, so the same slot is tried again; leaving the block releases the guard.
                if (s.buffer == nullptr)
                    continue;
                if (s.capacity < w * h * 3 / 2)
                    A::ResizeSlot(channel, slot, w, h, w * h * 3 / 2, w);
                std::memset(s.buffer, int(n & 0xFF), size_t(w) * h * 3 / 2);
                s.width = w;
                s.height = h;
                s.stride = w;
            }
            // Stored after the picture and its sizes, so a render thread that sees the slot ready
            // also sees all of them.
            s.state.store(FRAME_SLOT_READY, std::memory_order_release);
            // Both sides step on only after using a slot, which keeps them on the same order round
            // the ring.
            slot = (slot + 1) % kFrameSlotCount;
        }
    });

    // The render side: paints ready slots in fill order and frees them.
    std::thread render([&] {
        std::vector<BYTE> surface(352 * 288 * 4);
        int slot = 0;
        while (!stop.load()) {
            TFRAME_SLOT& s = A::Slot(channel, slot);
            if (s.state.load(std::memory_order_acquire) != FRAME_SLOT_READY) {
                std::this_thread::yield();
                continue;
            }
            // Passed by address, so they are set again for each call and carry nothing over from
            // the one before.
            int32_t w = 352, h = 288;
            painted += A::PaintSlot(channel, slot, surface.data(), 2, &w, &h, 352 * 4);
            s.state.store(FRAME_SLOT_FREE, std::memory_order_release);
            slot = (slot + 1) % kFrameSlotCount;
        }
    });

    // The channel side: detaches and re-attaches the source, freeing and re-allocating the ring.
    const auto start = std::chrono::steady_clock::now();
    while (!Elapsed(start, std::chrono::seconds(3))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // For about a millisecond there are no buffers, which leads the other two threads into
        // their paths for a detached source. The new ring starts at the smaller capacity, so
        // growing is exercised again each time.
        A::FreeSlots(channel);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        A::AllocSlots(channel, 320, 240, 320 * 240 * 3 / 2, 320);
    }
    stop.store(true);
    capture.join();
    render.join();
    EXPECT_GT(painted.load(), 0);
}

// JPEG pictures decoded straight into the slots on one thread, the current picture encoded between
// them as the channel thread does, while the render pass paints and frees the slots on another:
// every painted picture is one whole picture, never one being written.
TEST(ChannelConcurrency, JpegPicturesAreDecodedIntoSlotsWhileTheRenderPassPaintsThem)
{
    ASSERT_EQ(MediaInit(), 1);
    constexpr int w = 160, h = 120;
    // Each picture is one flat grey with neutral chroma, so two differing pixels in a painted
    // picture can come only from a mixture of two pictures.
    const BYTE levels[] = {40, 90, 160, 220};
    std::vector<std::vector<BYTE>> jpegs;
    for (BYTE level : levels) {
        std::vector<BYTE> y(size_t(w * h), level);
        std::vector<BYTE> chroma(size_t(w * h / 4), 128);
        std::vector<BYTE> jpeg(65536);
        const int length = EncodeJpegYuv420(jpeg.data(), y.data(), chroma.data(), chroma.data(), w, h, w, w / 2, 90);
        ASSERT_GT(length, 0);
        jpeg.resize(size_t(length));
        jpegs.push_back(jpeg);
    }
    {
        CChannel channel(6);
        const DWORD threadId = A::SwapThreadId(channel, 0); // this test drives the processing itself
        TDECODER_SETTINGS settings{};
        settings.videoCodec = 10;
        settings.width = w;
        settings.height = h;
        TMEDIA_SESSION* session = MediaOpenDecoder(&settings);
        ASSERT_NE(session, nullptr);
        A::SetSourceType(channel, SOURCE_HTTP_JPEG);
        A::DecoderSettings(channel) = settings;
        A::SetDecoderSession(channel, session);
        // The slots hold more than a 160x120 picture needs (28800 bytes), so no slot has to grow
        // here.
        A::AllocSlots(channel, 352, 288, 352 * 288 * 3 / 2, 352);

        std::atomic<bool> stop{false};
        std::thread decode([&] {
            TMEDIA_FORMAT format;
            format.codecType = 10;
            format.width = w;
            format.height = h;
            std::vector<BYTE> out;
            for (size_t n = 0; !stop.load(); ++n) {
                // The levels follow each other in turn, 40, 90, 160, 220, 40, so neighbouring
                // pictures always differ and a mixture of them would show.
                const std::vector<BYTE>& jpeg = jpegs[n % jpegs.size()];
                channel.PushFrame(1, jpeg.data(), int32_t(jpeg.size()), format);
                A::Dispatch(channel, UM_PROCESS_FRAMES);
                // The current picture is the channel thread's to encode: the newest may be in the
                // decoder's memory, which the next decode reuses.
                (void)channel.EncodeCurrentJpeg(&out);
            }
        });

        std::vector<BYTE> surface(size_t(w * h * 4));
        long painted = 0;
        long torn = 0;
        const auto start = std::chrono::steady_clock::now();
        while (!Elapsed(start, std::chrono::seconds(2))) {
            int32_t pw = w, ph = h;
            // Without a newly painted picture the surface is not examined, so no picture counts
            // twice.
            if (channel.RenderFrame(surface.data(), 2, &pw, &ph, w * 4) != 1)
                continue;
            ++painted;
            // Each colour byte is compared with the same byte of the first pixel, for example
            // index 9 with index 1, and the fourth byte of a pixel is left out. The first
            // difference settles it, so a picture counts as torn once.
            for (size_t i = 4; i < surface.size(); ++i)
                if (i % 4 != 3 && surface[i] != surface[i % 4]) {
                    ++torn;
                    break;
                }
        }
        stop.store(true);
        decode.join();
        EXPECT_GT(painted, 0);
        EXPECT_EQ(torn, 0);
        // The session belongs to this test. It is taken from the channel after the decoding thread
        // has ended and before it is closed, so the channel never holds a closed session.
        A::SetDecoderSession(channel, nullptr);
        MediaCloseSession(session);
        A::SetSourceType(channel, SOURCE_NONE);
        // The channel gets its own thread id back before its destructor runs.
        A::SwapThreadId(channel, threadId);
    }
    MediaExit();
}
