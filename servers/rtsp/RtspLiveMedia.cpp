#include "servers/rtsp/RtspLiveMedia.h"

#include "core/AddressPlaces.h"
#include "core/LiveSoundStart.h"
#include "core/PictureLimits.h"
#include "core/RtspAudioQueue.h"
#include "core/RtspVideoQueue.h"
#include "platform/Clock.h"
#include "servers/rtsp/RtspClientClose.h"
#include "servers/rtsp/RtspLiveSources.h"
#include "servers/rtsp/RtspLiveTimeline.h"
#include "servers/rtsp/RtspStreamConfig.h"
#include "servers/rtsp/RtspStreamNames.h"

#include <gst/app/gstappsrc.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char kFeedKey[] = "hw-feed";
constexpr char kDescriptionKey[] = "hw-description";
constexpr char kFilePlaceKey[] = "hw-file-place";
// A source waiting for the channel's next frame is woken by the frame, by its feed's close or,
// after this long, to notice its pipeline stopping or the server's stop, which tell it nothing.
constexpr int kWaitMs = 50;

std::atomic<bool> g_Stopping{false};
constexpr DWORD kTrimEveryMs = 1000;
std::atomic<DWORD> g_LastTrim{0};

// The places of the clients' live feeds, and the client that holds each, so a newcomer that takes
// a place can close the stream that held it.
std::mutex g_FeedPlacesLock;
std::shared_ptr<CAddressPlaces> g_FeedPlaces;
std::map<CAddressPlaces::TPlaceId, GWeakRef*> g_FeedClients;

// A feed's place, given back with it.
struct TFeedPlace
{
    std::unique_ptr<CAddressPlace> place;
    TFeedPlace() = default;
    TFeedPlace(const TFeedPlace&) = delete;
    TFeedPlace& operator=(const TFeedPlace&) = delete;
    ~TFeedPlace()
    {
        if (place == nullptr)
            return;
        std::lock_guard guard(g_FeedPlacesLock);
        const auto found = g_FeedClients.find(place->Id());
        if (found != g_FeedClients.end()) {
            g_weak_ref_clear(found->second);
            delete found->second;
            g_FeedClients.erase(found);
        }
    }
};

struct TLiveFeed;

struct TLiveStream
{
    explicit TLiveStream(CLiveOrigin& origin) : timeline(origin) {}

    // Set last, once the feed is whole: the streaming thread that reads it was handed the stream
    // through GStreamer, whose own locking sanitizers do not see.
    std::atomic<TLiveFeed*> feed{nullptr};
    bool video = true;
    bool delivered = false;
    bool configSent = false;
    CLiveTimeline timeline;
    TLIVE_STAMP frame; // of the frame whose pieces are being delivered
    bool midPicture = false;
    std::chrono::steady_clock::time_point nextPicture{}; // the soonest the next picture leaves
    std::vector<BYTE> buffer = std::vector<BYTE>(RTSP_MAX_DELIVERY);
    std::shared_ptr<CFrameArrival> arrival; // of the channel's ring, once the slot was read
};

struct TLiveFeed
{
    TLIVE_VIDEO_INFO* video = nullptr;
    TLIVE_AUDIO_INFO* audio = nullptr;
    std::atomic<bool> closing{false};
    std::mutex closeLock;
    CLiveOrigin origin;
    TLiveStream videoStream{origin};
    TLiveStream audioStream{origin};
    std::unique_ptr<TFeedPlace> place;

    void Close()
    {
        closing = true;
        std::lock_guard guard(closeLock);
        if (video != nullptr)
            CloseLiveVideo(video);
        if (audio != nullptr)
            CloseLiveAudio(audio);
        video = nullptr;
        audio = nullptr;
        place.reset();
    }
};

void DestroyFeed(gpointer data)
{
    auto* feed = static_cast<TLiveFeed*>(data);
    feed->Close();
    delete feed;
    // A session's buffers and pipeline were spread over the allocator's per-thread arenas, which
    // keep freed pages: without handing them back, every finished session leaves tens of kB. The
    // trim walks every arena, which under a quick turnover of sessions cost more than serving
    // them: once a second hands back the same, what ends meanwhile waiting for the next.
    // Under a sanitizer its own allocator replaces these arenas, which are then never set up.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const DWORD now = GetTickCount();
    DWORD last = g_LastTrim.load();
    if (DWORD(now - last) >= kTrimEveryMs && g_LastTrim.compare_exchange_strong(last, now))
        malloc_trim(0);
#endif
}

TLiveFeed* FeedOf(GstRTSPMedia* media)
{
    GstElement* element = gst_rtsp_media_get_element(media);
    if (element == nullptr)
        return nullptr;
    auto* feed = static_cast<TLiveFeed*>(g_object_get_data(G_OBJECT(element), kFeedKey));
    gst_object_unref(element);
    return feed;
}

GstClockTime RunningTime(GstElement* element)
{
    GstClock* clock = gst_element_get_clock(element);
    if (clock == nullptr)
        return GST_CLOCK_TIME_NONE;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(element);
    return now > base ? now - base : 0;
}

// The times of a frame taken at `tick` that leaves now; a sound frame's `soundNs` long.
TLIVE_STAMP StampFrame(TLiveStream& s, GstElement* src, DWORD tick, uint64_t soundNs)
{
    const GstClockTime running = RunningTime(src);
    const uint64_t now = running != GST_CLOCK_TIME_NONE ? running : 0;
    const DWORD nowTick = GetTickCount();
    return s.video ? s.timeline.Stamp(tick, nowTick, now) : s.timeline.StampFollowing(tick, nowTick, now, soundNs);
}

void Push(GstAppSrc* src, const BYTE* prefix, size_t prefixLength, const BYTE* data, size_t length,
          const TLIVE_STAMP& stamp, GstClockTime duration, bool marker)
{
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, prefixLength + length, nullptr);
    gst_buffer_fill(buffer, 0, prefix, prefixLength);
    gst_buffer_fill(buffer, prefixLength, data, length);
    GST_BUFFER_PTS(buffer) = stamp.pts;
    GST_BUFFER_DTS(buffer) = stamp.dts;
    GST_BUFFER_DURATION(buffer) = duration;
    if (marker)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_MARKER);
    gst_app_src_push_buffer(src, buffer);
}

constexpr BYTE kStartCode[4] = {0, 0, 0, 1};

// The parameter sets (H.264) or header (MPEG) go ahead of the first frame: the channel's encoder
// keeps them out of its frames.
void PushConfig(GstAppSrc* src, const TLIVE_VIDEO_INFO* info, const TLIVE_STAMP& stamp)
{
    if (info->codec == 1) {
        const TH264_PARAMETERS p = ParseH264Config(info->config, info->configLength);
        if (!p.sps.empty())
            Push(src, kStartCode, 4, p.sps.data(), p.sps.size(), stamp, 0, false);
        if (!p.pps.empty())
            Push(src, kStartCode, 4, p.pps.data(), p.pps.size(), stamp, 0, false);
    } else if (info->configLength > 0) {
        Push(src, nullptr, 0, info->config, info->configLength, stamp, 0, false);
    }
}

enum class Pull
{
    Delivered,
    Dropped,
    Waiting,
    Ended,
};

// The least time between two pictures handed on: a joining player's start (up to minutes of
// pictures, all in the ring at once) overflowed its socket over UDP, and would the network before
// it. 1 ms, and the picture's bytes at 100 Mbit/s; live pictures come further apart. A wait on the
// station's clock, not the pipeline's: the picture still leaves as soon as it is handed on.
std::chrono::nanoseconds PictureGap(DWORD bytes)
{
    constexpr int64_t kLeastNs = 1'000'000;
    constexpr int64_t kNsPerByte = 80;
    return std::chrono::nanoseconds(std::max<int64_t>(kLeastNs, int64_t(bytes) * kNsPerByte));
}

Pull PullVideo(TLiveStream& s, GstAppSrc* src)
{
    if (!s.midPicture)
        std::this_thread::sleep_until(s.nextPicture);
    TLIVE_VIDEO_INFO* info = s.feed.load(std::memory_order_acquire)->video;
    TLIVE_VIDEO_SLOT& slot = g_LiveVideoSlots[info->slot];
    int32_t delivered = 0;
    DWORD tick = 0;
    bool frameStart = false;
    bool frameEnd = false;
    DWORD frameBytes = 0;
    {
        std::lock_guard guard(slot.lock);
        if (slot.info != info)
            return Pull::Ended;
        if (s.arrival == nullptr)
            s.arrival = slot.ring->Arrival();
        frameStart = slot.position >= slot.length;
        if (frameStart && slot.ring->GetFrameCount() == 0)
            return Pull::Waiting;
        delivered = GetLiveVideoFrame(info, s.buffer, kMaxPictureBytes, &tick);
        frameEnd = slot.position >= slot.length;
        frameBytes = slot.length;
    }
    if (delivered == 0)
        return Pull::Ended;
    if (frameStart) {
        s.frame = StampFrame(s, GST_ELEMENT(src), tick, 0);
        s.nextPicture = std::chrono::steady_clock::now() + PictureGap(frameBytes);
    }
    s.midPicture = !frameEnd;
    if (delivered < 0)
        return Pull::Dropped;
    if (!s.configSent) {
        PushConfig(src, info, s.frame);
        s.configSent = true;
    }
    // Every unit of a picture carries the picture's times; the marker ends the picture.
    const bool h264 = info->codec == 1;
    Push(src, h264 ? kStartCode : nullptr, h264 ? 4 : 0, s.buffer.data(), size_t(delivered), s.frame,
         GST_CLOCK_TIME_NONE, frameEnd);
    return Pull::Delivered;
}

Pull PullAudio(TLiveStream& s, GstAppSrc* src)
{
    TLIVE_AUDIO_INFO* info = s.feed.load(std::memory_order_acquire)->audio;
    TLIVE_AUDIO_SLOT& slot = g_LiveAudioSlots[info->slot];
    int32_t delivered = 0;
    DWORD tick = 0;
    {
        std::lock_guard guard(slot.lock);
        if (slot.info != info)
            return Pull::Ended;
        if (s.arrival == nullptr)
            s.arrival = slot.ring->Arrival();
        if (slot.drained != 0 && slot.ring->GetFrameCount() == 0)
            return Pull::Waiting;
        delivered = GetLiveAudioFrame(info, s.buffer.data(), RTSP_MAX_DELIVERY, &tick);
    }
    if (delivered == 0)
        return Pull::Ended;
    if (delivered < 0)
        return Pull::Waiting;
    // A frame whose length is unknown is placed by its tick alone.
    const int32_t micros = LiveAudioFrameMicros(info, s.buffer.data(), delivered);
    const uint64_t length = micros > 0 ? uint64_t(micros) * GST_USECOND : 0;
    const TLIVE_STAMP stamp = StampFrame(s, GST_ELEMENT(src), tick, length);
    Push(src, nullptr, 0, s.buffer.data(), size_t(delivered), stamp, length > 0 ? length : GST_CLOCK_TIME_NONE, true);
    return Pull::Delivered;
}

// True once the source's pad is being shut down: a pipeline that stops joins this thread, and
// the media does not always say so first (one that failed to get ready is stopped directly).
bool IsStopping(GstAppSrc* src)
{
    GstPad* pad = GST_BASE_SRC_PAD(src);
    GST_OBJECT_LOCK(pad);
    const bool flushing = GST_PAD_IS_FLUSHING(pad);
    GST_OBJECT_UNLOCK(pad);
    return flushing;
}

// On the appsrc's streaming thread: one delivery per call, waiting for the channel's next frame
// until the media closes or the pipeline stops.
void NeedData(GstAppSrc* src, guint, gpointer data)
{
    auto& s = *static_cast<TLiveStream*>(data);
    TLiveFeed* feed = s.feed.load(std::memory_order_acquire);
    while (!feed->closing.load() && !IsStopping(src)) {
        // Noted before the look, so a frame stored after it ends the wait below at once.
        const uint64_t seen = s.arrival != nullptr ? s.arrival->Count() : 0;
        const Pull result = s.video ? PullVideo(s, src) : PullAudio(s, src);
        if (result == Pull::Delivered) {
            s.delivered = true;
            return;
        }
        if (result == Pull::Ended) {
            gst_app_src_end_of_stream(src);
            return;
        }
        if (result == Pull::Waiting) {
            if (!s.delivered && g_Stopping.load()) {
                GST_ELEMENT_ERROR(src, RESOURCE, READ, ("The server is stopping"), (nullptr));
                return;
            }
            s.arrival->WaitPast(seen, kWaitMs); // a pull that waits has read its slot
        }
    }
}

GstCaps* VideoCaps(const TLIVE_VIDEO_INFO* info)
{
    if (info->codec == 1)
        return gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=nal");
    if (info->codec == 4)
        return gst_caps_from_string("video/mpeg,mpegversion=4,systemstream=false");
    // The MPEG video payloader takes MPEG-1 under the MPEG-2 caps: the payload format is the same.
    return gst_caps_from_string("video/mpeg,mpegversion=2,systemstream=false");
}

GstCaps* AudioCaps(const TLIVE_AUDIO_INFO* info)
{
    if (info->codec != 4)
        return gst_caps_from_string("audio/mpeg,mpegversion=1");
    GstBuffer* config = gst_buffer_new_memdup(info->config, info->configLength);
    GstCaps* caps = gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 4, "stream-format", G_TYPE_STRING,
                                        "raw", "rate", G_TYPE_INT, int(info->sampleRate), "channels", G_TYPE_INT,
                                        int(info->channels), "codec_data", GST_TYPE_BUFFER, config, nullptr);
    gst_buffer_unref(config);
    return caps;
}

// appsrc ! [parser] ! payloader named payN, added to the bin.
bool AddBranch(GstBin* bin, TLiveStream& stream, GstCaps* caps, const char* parser, const char* payloader,
               int pay, int pt)
{
    GstElement* src = gst_element_factory_make("appsrc", nullptr);
    GstElement* parse = parser != nullptr ? gst_element_factory_make(parser, nullptr) : nullptr;
    const std::string payName = "pay" + std::to_string(pay);
    GstElement* pay_ = gst_element_factory_make(payloader, payName.c_str());
    if (src == nullptr || pay_ == nullptr || (parser != nullptr && parse == nullptr)) {
        gst_caps_unref(caps);
        for (GstElement* e : {src, parse, pay_})
            if (e != nullptr)
                gst_object_unref(e);
        return false;
    }
    g_object_set(src, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE, nullptr);
    gst_caps_unref(caps);
    if (pt > 0)
        g_object_set(pay_, "pt", guint(pt), nullptr);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(pay_), "config-interval") != nullptr)
        g_object_set(pay_, "config-interval", -1, nullptr);
    if (parse != nullptr && g_object_class_find_property(G_OBJECT_GET_CLASS(parse), "config-interval") != nullptr)
        g_object_set(parse, "config-interval", -1, nullptr);
    gst_bin_add_many(bin, src, pay_, nullptr);
    bool linked = false;
    if (parse != nullptr) {
        gst_bin_add(bin, parse);
        linked = gst_element_link_many(src, parse, pay_, nullptr);
    } else {
        linked = gst_element_link(src, pay_);
    }
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = NeedData;
    gst_app_src_set_callbacks(GST_APP_SRC(src), &callbacks, &stream, nullptr);
    return linked;
}

bool AddVideo(GstBin* bin, TLiveFeed* feed, int pay)
{
    const TLIVE_VIDEO_INFO* info = feed->video;
    switch (info->codec) {
    case 1:
        return AddBranch(bin, feed->videoStream, VideoCaps(info), nullptr, "rtph264pay", pay, 96);
    case 4:
        return AddBranch(bin, feed->videoStream, VideoCaps(info), "mpeg4videoparse", "rtpmp4vpay", pay, 96);
    default:
        return AddBranch(bin, feed->videoStream, VideoCaps(info), nullptr, "rtpmpvpay", pay, 0);
    }
}

bool AddAudio(GstBin* bin, TLiveFeed* feed, int pay)
{
    const TLIVE_AUDIO_INFO* info = feed->audio;
    if (info->codec == 4)
        return AddBranch(bin, feed->audioStream, AudioCaps(info), nullptr, "rtpmp4gpay", pay, 97);
    return AddBranch(bin, feed->audioStream, AudioCaps(info), "mpegaudioparse", "rtpmpapay", pay, 0);
}

constexpr char kPendingKey[] = "hw-pending-feed";

// Slots opened for a request before the library makes its media, and the live name they serve.
struct TPendingFeed
{
    std::string name;
    TLiveFeed* feed = nullptr;
};

void DestroyPending(gpointer data)
{
    auto* pending = static_cast<TPendingFeed*>(data);
    if (pending->feed != nullptr)
        DestroyFeed(pending->feed);
    delete pending;
}

// The worths of the players waiting for what closed streams give back (a place among the feeds,
// a channel's slot of pictures, of sound): it goes to the worthiest waiting, so a crowd reopening
// its streams as fast as they are closed never takes the one the owner's player waits for. Slots
// are a channel's own, so a wait for one holds back only players of that channel.
enum ESlotKind
{
    kFeedPlace,
    kVideoSlot,
    kAudioSlot,
};
using TSlotWaitKey = std::pair<ESlotKind, std::string>; // (kind, live name; empty for feed places)
std::mutex g_SlotWaitersLock;
std::map<TSlotWaitKey, std::multiset<int>> g_SlotWaiters;

class CSlotWait
{
public:
    CSlotWait(ESlotKind kind, const std::string& name, int worth) : m_key(kind, name)
    {
        std::lock_guard guard(g_SlotWaitersLock);
        m_at = g_SlotWaiters[m_key].insert(worth);
    }
    ~CSlotWait()
    {
        std::lock_guard guard(g_SlotWaitersLock);
        const auto found = g_SlotWaiters.find(m_key);
        found->second.erase(m_at);
        if (found->second.empty())
            g_SlotWaiters.erase(found);
    }
    CSlotWait(const CSlotWait&) = delete;
    CSlotWait& operator=(const CSlotWait&) = delete;

private:
    TSlotWaitKey m_key;
    std::multiset<int>::iterator m_at;
};

bool NoneWorthierWaits(ESlotKind kind, const std::string& name, int worth)
{
    std::lock_guard guard(g_SlotWaitersLock);
    const auto found = g_SlotWaiters.find({kind, name});
    return found == g_SlotWaiters.end() || *found->second.rbegin() <= worth;
}

std::shared_ptr<CAddressPlaces> FeedPlaces()
{
    std::lock_guard guard(g_FeedPlacesLock);
    return g_FeedPlaces;
}

// A place for a client's feed among the live feeds, per address and in all: when full, the stream
// of a lower rank, else of whoever of the same rank holds the most, is closed to make room
// (*madeRoom), or the newcomer is refused (null; *untilLeft when as many closed streams are still
// leaving as there are places, or a worthier player waits for one of them).
// Without bounds set (the media alone) every feed gets an empty place.
std::unique_ptr<TFeedPlace> TakeFeedPlace(GstRTSPContext* ctx, bool* madeRoom, bool* untilLeft = nullptr)
{
    const std::shared_ptr<CAddressPlaces> places = FeedPlaces();
    GstRTSPConnection* connection = ctx != nullptr && ctx->client != nullptr ? gst_rtsp_client_get_connection(ctx->client) : nullptr;
    const gchar* ip = connection != nullptr ? gst_rtsp_connection_get_ip(connection) : nullptr;
    if (places == nullptr || ip == nullptr)
        return std::make_unique<TFeedPlace>();
    const int worth = StreamWorth(GetRequestUser(ctx));
    if (!NoneWorthierWaits(kFeedPlace, {}, worth)) {
        if (untilLeft != nullptr)
            *untilLeft = true;
        return nullptr;
    }
    // Ranked: a guest's crowd of feeds never closes the owner's, and his newcomer takes a guest's.
    const CAddressPlaces::TAdmission admission = places->Admit(ip, worth);
    if (untilLeft != nullptr)
        *untilLeft = admission.place == 0 && places->Leaving() >= places->Total();
    GstRTSPClient* holder = nullptr;
    std::unique_ptr<TFeedPlace> place;
    {
        std::lock_guard guard(g_FeedPlacesLock);
        if (const auto found = g_FeedClients.find(admission.evicted); found != g_FeedClients.end())
            holder = static_cast<GstRTSPClient*>(g_weak_ref_get(found->second));
        if (admission.place != 0) {
            place = std::make_unique<TFeedPlace>();
            place->place = std::make_unique<CAddressPlace>(places, admission.place);
            auto* weak = new GWeakRef;
            g_weak_ref_init(weak, ctx->client);
            g_FeedClients[admission.place] = weak;
        }
    }
    if (holder != nullptr) {
        // A client's own older stream is left to it: closing its connection would end this one.
        *madeRoom = holder != ctx->client;
        if (*madeRoom)
            CloseClientOnItsThread(holder);
        g_object_unref(holder);
    }
    return place;
}

// How long a DESCRIBE waits for the slots of a stream closed to make room for it: the stream
// gives them back once its pipeline has stopped.
std::atomic<int> g_FreedSlotWaitMs{kRtspFreedSlotWaitMs};
constexpr int kFreedSlotPollMs = 20;

// A slot of the name, left (and reported full) while a worthier feed waits for one.
template <typename TInfo>
TInfo* OpenInTurn(TInfo* (*open)(const char*, const char*, bool*), void (*close)(TInfo*), ESlotKind kind, int worth,
                  const std::string& name, const char* user, bool* full)
{
    TInfo* slots = open(name.c_str(), user, full);
    if (slots != nullptr && !NoneWorthierWaits(kind, name, worth)) {
        close(slots);
        *full = true;
        return nullptr;
    }
    return slots;
}

// The client's slots for a live name, with its sound only when `audioWaitMs` shows some (a
// DESCRIBE, which holds no lock and may wait; a SETUP without one waits for nothing).
TLiveFeed* OpenFeed(const std::string& name, GstRTSPContext* ctx, int audioWaitMs)
{
    const char* user = GetRequestUser(ctx);
    const int worth = StreamWorth(user);
    bool madeRoom = false;
    bool untilLeft = false;
    std::unique_ptr<TFeedPlace> place = TakeFeedPlace(ctx, &madeRoom, &untilLeft);
    // A DESCRIBE may wait: streams closed to make room give their places and slots back once their
    // pipelines have stopped, which under a crowd reopening its streams takes longer than its turn.
    const bool mayWait = audioWaitMs > 0;
    if (place == nullptr && untilLeft && mayWait) {
        const CSlotWait waiting(kFeedPlace, {}, worth);
        const int wait = g_FreedSlotWaitMs.load();
        for (int waited = 0; place == nullptr && untilLeft && waited < wait && !g_Stopping.load() && !IsClosePosted(ctx->client);
             waited += kFreedSlotPollMs) {
            g_usleep(kFreedSlotPollMs * 1000);
            untilLeft = false;
            place = TakeFeedPlace(ctx, &madeRoom, &untilLeft);
        }
    }
    if (place == nullptr)
        return nullptr;
    // Slots held by streams still leaving come back too.
    const std::shared_ptr<CAddressPlaces> places = FeedPlaces();
    const bool slotsComing = madeRoom || (places != nullptr && places->Leaving() > 0);
    auto* feed = new TLiveFeed;
    feed->place = std::move(place);
    // Only a stream the channel has waits for a slot: a channel without sound has none to free.
    bool videoFull = false;
    bool audioFull = false;
    feed->video = OpenInTurn(OpenLiveVideo, CloseLiveVideo, kVideoSlot, worth, name, user, &videoFull);
    feed->audio = OpenInTurn(OpenLiveAudio, CloseLiveAudio, kAudioSlot, worth, name, user, &audioFull);
    const auto waitForSlots = [&](auto open, auto close, ESlotKind kind, auto*& slots, bool& full) {
        if (!slotsComing || !mayWait || !full)
            return;
        const CSlotWait waiting(kind, name, worth);
        const int wait = g_FreedSlotWaitMs.load();
        // A connection closed meanwhile (its place taken) waits no longer: its close waits for it.
        for (int waited = 0; full && waited < wait && !g_Stopping.load() && !IsClosePosted(ctx->client);
             waited += kFreedSlotPollMs) {
            g_usleep(kFreedSlotPollMs * 1000);
            slots = OpenInTurn(open, close, kind, worth, name, user, &full);
        }
    };
    waitForSlots(OpenLiveVideo, CloseLiveVideo, kVideoSlot, feed->video, videoFull);
    waitForSlots(OpenLiveAudio, CloseLiveAudio, kAudioSlot, feed->audio, audioFull);
    feed->audioStream.video = false;
    if (feed->audio != nullptr && audioWaitMs > 0 && !WaitForLiveAudio(feed->audio, audioWaitMs)) {
        CloseLiveAudio(feed->audio);
        feed->audio = nullptr;
    }
    if (feed->video == nullptr && feed->audio == nullptr) {
        DestroyFeed(feed);
        return nullptr;
    }
    feed->videoStream.feed.store(feed, std::memory_order_release);
    feed->audioStream.feed.store(feed, std::memory_order_release);
    return feed;
}

// CreateServerMediaSession for a live name: the client's own slots and their sources. The library
// calls it holding the factory's lock, which every live name shares, so it waits for nothing: it
// takes the slots its request opened, or (a SETUP without a DESCRIBE) opens them with the sound
// the channel announces.
GstElement* CreateLiveElement(GstRTSPMediaFactory*, const GstRTSPUrl* url)
{
    const TRTSP_STREAM stream = ResolveRtspStream(url->abspath, url->query);
    if (stream.kind != RtspStreamKind::Live)
        return nullptr;
    GstRTSPContext* ctx = gst_rtsp_context_get_current();
    TLiveFeed* feed = nullptr;
    if (ctx != nullptr && ctx->client != nullptr) {
        auto* pending = static_cast<TPendingFeed*>(g_object_steal_data(G_OBJECT(ctx->client), kPendingKey));
        if (pending != nullptr && pending->name == stream.name)
            std::swap(feed, pending->feed);
        if (pending != nullptr)
            DestroyPending(pending);
    }
    if (feed == nullptr)
        feed = OpenFeed(stream.name, ctx, 0);
    if (feed == nullptr)
        return nullptr;
    GstElement* bin = gst_bin_new(nullptr);
    g_object_set_data_full(G_OBJECT(bin), kFeedKey, feed, DestroyFeed);
    int pay = 0;
    bool ok = true;
    if (feed->video != nullptr)
        ok = AddVideo(GST_BIN(bin), feed, pay++);
    if (ok && feed->audio != nullptr)
        ok = AddAudio(GST_BIN(bin), feed, pay++);
    if (!ok) {
        gst_object_unref(bin);
        return nullptr;
    }
    g_object_set_data_full(G_OBJECT(bin), kDescriptionKey,
                           g_strdup_printf("Brackmoore Stream -- %s", stream.name.c_str()), g_free);
    return bin;
}

// The program-stream demuxer makes its pads anew after every seek (the server seeks to the start
// before playing), so its pads are linked here each time instead of once by the parser.
void LinkDemuxedPad(GstElement* demux, GstPad* pad, gpointer)
{
    const gchar* name = GST_PAD_NAME(pad);
    const char* queue = g_str_has_prefix(name, "video") ? "videoqueue" : g_str_has_prefix(name, "audio") ? "audioqueue" : nullptr;
    GstObject* bin = gst_object_get_parent(GST_OBJECT(demux));
    if (queue == nullptr || bin == nullptr) {
        if (bin != nullptr)
            gst_object_unref(bin);
        return;
    }
    if (GstElement* q = gst_bin_get_by_name(GST_BIN(bin), queue)) {
        GstPad* sink = gst_element_get_static_pad(q, "sink");
        if (sink != nullptr && !gst_pad_is_linked(sink))
            gst_pad_link(pad, sink);
        if (sink != nullptr)
            gst_object_unref(sink);
        gst_object_unref(q);
    }
    gst_object_unref(bin);
}

GstElement* CreateFileElement(GstRTSPMediaFactory*, const GstRTSPUrl* url)
{
    const TRTSP_STREAM stream = ResolveRtspStream(url->abspath, url->query);
    if (stream.kind != RtspStreamKind::File)
        return nullptr;
    const std::string path = FindRecordingFile(stream.name);
    if (path.empty())
        return nullptr;
    // A file's stream holds a place among the streams as a live one does (its file and pipeline
    // are descriptors too); it waits for nothing, so the factory's lock is held no longer.
    bool madeRoom = false;
    std::unique_ptr<TFeedPlace> place = TakeFeedPlace(gst_rtsp_context_get_current(), &madeRoom);
    if (place == nullptr)
        return nullptr;
    const std::string description = std::string("filesrc name=src ! ") + stream.type->pipeline;
    GError* error = nullptr;
    GstElement* bin = gst_parse_bin_from_description(description.c_str(), FALSE, &error);
    if (bin == nullptr) {
        g_clear_error(&error);
        return nullptr;
    }
    g_clear_error(&error);
    GstElement* src = gst_bin_get_by_name(GST_BIN(bin), "src");
    g_object_set(src, "location", path.c_str(), nullptr);
    gst_object_unref(src);
    if (GstElement* demux = gst_bin_get_by_name(GST_BIN(bin), "demux")) {
        g_signal_connect(demux, "pad-added", G_CALLBACK(LinkDemuxedPad), nullptr);
        gst_object_unref(demux);
    }
    g_object_set_data_full(G_OBJECT(bin), kDescriptionKey, g_strdup(stream.type->description), g_free);
    g_object_set_data_full(G_OBJECT(bin), kFilePlaceKey, place.release(),
                           [](gpointer data) { delete static_cast<TFeedPlace*>(data); });
    return bin;
}

// --- GObject types ---

struct HwLiveMedia
{
    GstRTSPMedia parent;
};
struct HwLiveMediaClass
{
    GstRTSPMediaClass parent_class;
};
G_DEFINE_TYPE(HwLiveMedia, hw_live_media, GST_TYPE_RTSP_MEDIA)

// The sources stop waiting before the pipeline stops, so no streaming thread is held up.
gboolean LiveMediaUnprepare(GstRTSPMedia* media)
{
    if (TLiveFeed* feed = FeedOf(media))
        feed->closing = true;
    return GST_RTSP_MEDIA_CLASS(hw_live_media_parent_class)->unprepare(media);
}

// The pipeline has stopped: the slots go back at once, not when the last reference goes.
void LiveMediaUnprepared(GstRTSPMedia* media)
{
    if (TLiveFeed* feed = FeedOf(media))
        feed->Close();
    if (GST_RTSP_MEDIA_CLASS(hw_live_media_parent_class)->unprepared != nullptr)
        GST_RTSP_MEDIA_CLASS(hw_live_media_parent_class)->unprepared(media);
}

void hw_live_media_class_init(HwLiveMediaClass* klass)
{
    GstRTSPMediaClass* media = GST_RTSP_MEDIA_CLASS(klass);
    media->unprepare = LiveMediaUnprepare;
    media->unprepared = LiveMediaUnprepared;
}

void hw_live_media_init(HwLiveMedia*) {}

struct HwLiveFactory
{
    GstRTSPMediaFactory parent;
};
struct HwLiveFactoryClass
{
    GstRTSPMediaFactoryClass parent_class;
};
G_DEFINE_TYPE(HwLiveFactory, hw_live_factory, GST_TYPE_RTSP_MEDIA_FACTORY)

void hw_live_factory_class_init(HwLiveFactoryClass* klass)
{
    GST_RTSP_MEDIA_FACTORY_CLASS(klass)->create_element = CreateLiveElement;
}
void hw_live_factory_init(HwLiveFactory*) {}

struct HwFileFactory
{
    GstRTSPMediaFactory parent;
};
struct HwFileFactoryClass
{
    GstRTSPMediaFactoryClass parent_class;
};
G_DEFINE_TYPE(HwFileFactory, hw_file_factory, GST_TYPE_RTSP_MEDIA_FACTORY)

void hw_file_factory_class_init(HwFileFactoryClass* klass)
{
    GST_RTSP_MEDIA_FACTORY_CLASS(klass)->create_element = CreateFileElement;
}
void hw_file_factory_init(HwFileFactory*) {}

} // namespace

GstRTSPMediaFactory* CreateLiveMediaFactory()
{
    auto* factory = GST_RTSP_MEDIA_FACTORY(g_object_new(hw_live_factory_get_type(), nullptr));
    gst_rtsp_media_factory_set_shared(factory, FALSE);
    gst_rtsp_media_factory_set_media_gtype(factory, hw_live_media_get_type());
    return factory;
}

GstRTSPMediaFactory* CreateFileMediaFactory()
{
    auto* factory = GST_RTSP_MEDIA_FACTORY(g_object_new(hw_file_factory_get_type(), nullptr));
    gst_rtsp_media_factory_set_shared(factory, FALSE);
    return factory;
}

bool OpenLiveFeedFor(GstRTSPContext* ctx)
{
    const TRTSP_STREAM stream = ResolveRtspStream(ctx->uri->abspath, ctx->uri->query);
    if (stream.kind != RtspStreamKind::Live)
        return true;
    // The media is ready only when every stream has delivered: sound announced and never sent
    // would hold the request for ever.
    TLiveFeed* feed = OpenFeed(stream.name, ctx, kLiveSoundStartWaitMs);
    if (feed == nullptr)
        return false;
    g_object_set_data_full(G_OBJECT(ctx->client), kPendingKey, new TPendingFeed{stream.name, feed}, DestroyPending);
    return true;
}

void DropPendingLiveFeed(GstRTSPClient* client)
{
    if (g_object_get_data(G_OBJECT(client), kPendingKey) != nullptr)
        g_object_set_data(G_OBJECT(client), kPendingKey, nullptr);
}

void SetLiveMediaStopping(bool stopping)
{
    g_Stopping = stopping;
}

void SetRtspFreedSlotWaitMs(int waitMs)
{
    g_FreedSlotWaitMs = waitMs;
}

void SetLiveFeedPlaces(std::shared_ptr<CAddressPlaces> places)
{
    std::lock_guard guard(g_FeedPlacesLock);
    g_FeedPlaces = std::move(places);
}

const char* GetMediaDescription(GstRTSPMedia* media)
{
    GstElement* element = gst_rtsp_media_get_element(media);
    if (element == nullptr)
        return nullptr;
    const char* text = static_cast<const char*>(g_object_get_data(G_OBJECT(element), kDescriptionKey));
    gst_object_unref(element);
    return text;
}

const char* GetRequestUser(const GstRTSPContext* ctx)
{
    if (ctx == nullptr || ctx->token == nullptr)
        return "";
    const char* user = gst_rtsp_token_get_string(ctx->token, kRtspUserField);
    return user != nullptr ? user : "";
}
