// The RTSP server object, its mount table and its loop: one GLib main loop on the caller's (the
// RTSP) thread, the gate accepting connections, and the stop that waits for every connection and
// media to end on its own thread.
#include "servers/rtsp/RtspServer.h"

#include "core/LoginThrottle.h"
#include "platform/Threads.h"
#include "servers/rtsp/RtspClientClose.h"
#include "servers/rtsp/RtspConnectionLimits.h"
#include "servers/rtsp/RtspLiveMedia.h"
#include "servers/rtsp/RtspLiveSources.h"
#include "servers/rtsp/RtspRequestGate.h"
#include "servers/rtsp/RtspServerInternal.h"
#include "servers/rtsp/RtspStreamNames.h"

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>

std::atomic<int> g_LiveObjects{0};

namespace {

constexpr guint kStopCheckMs = 100;
// How long a stopping server waits for its connections and media to finish: the longest wait
// inside is the library's 20 s bound on preparing a media.
constexpr gint64 kShutdownWaitUs = 25 * G_TIME_SPAN_SECOND;

void ForgetMedia(gpointer, GObject*)
{
    g_LiveObjects.fetch_sub(1);
}

void CountMedia(GstRTSPMediaFactory*, GstRTSPMedia* media, gpointer)
{
    g_LiveObjects.fetch_add(1);
    g_object_weak_ref(G_OBJECT(media), ForgetMedia, nullptr);
}

std::mutex g_AddressLock;
std::string g_Address = "0.0.0.0";

// Mounted file paths of the running server; the clients' threads add to them.
std::mutex g_FileMountsLock;
std::set<std::string>* g_FileMounts = nullptr;
GstRTSPMediaFactory* g_FileFactory = nullptr;

struct HwMountPoints
{
    GstRTSPMountPoints parent;
};
struct HwMountPointsClass
{
    GstRTSPMountPointsClass parent_class;
};
G_DEFINE_TYPE(HwMountPoints, hw_mount_points, GST_TYPE_RTSP_MOUNT_POINTS)

void hw_mount_points_class_init(HwMountPointsClass* klass)
{
    GST_RTSP_MOUNT_POINTS_CLASS(klass)->make_path = MakeStreamPath;
}
void hw_mount_points_init(HwMountPoints*) {}

struct HwRtspServerClass
{
    GstRTSPServerClass parent_class;
};
G_DEFINE_TYPE(HwRtspServer, hw_rtsp_server, GST_TYPE_RTSP_SERVER)


// The server counts as live until its own end: a connection's thread drops the library's last
// reference to it after that connection's own end, so it may end there after the server's return.
void FinalizeServer(GObject* object)
{
    G_OBJECT_CLASS(hw_rtsp_server_parent_class)->finalize(object);
    g_LiveObjects.fetch_sub(1);
}

void hw_rtsp_server_class_init(HwRtspServerClass* klass)
{
    G_OBJECT_CLASS(klass)->finalize = FinalizeServer;
    GST_RTSP_SERVER_CLASS(klass)->create_client = CreateClient;
}
void hw_rtsp_server_init(HwRtspServer*)
{
    g_LiveObjects.fetch_add(1);
}

// --- the loop ---

struct TStopCheck
{
    const std::atomic<BYTE>* stop;
    GMainLoop* loop;
    CRtspRequestGate* gate;
};

gboolean CheckStop(gpointer data)
{
    auto* check = static_cast<TStopCheck*>(data);
    if (check->stop->load() != 0) {
        g_main_loop_quit(check->loop);
        return G_SOURCE_REMOVE;
    }
    check->gate->DropLate();
    check->gate->LogAcceptErrors();
    GetLoginThrottle(RemoteServer::Rtsp).LogDueCounts();
    return G_SOURCE_CONTINUE;
}

// The gate's connection becomes the library's client, its first head the reader's first bytes.
void TransferConnection(GstRTSPServer* server, TRtspHandOver& handOver)
{
    auto* hw = reinterpret_cast<HwRtspServer*>(server);
    hw->handOver = &handOver;
    // The server takes the socket, whether or not it makes a client of it.
    gst_rtsp_server_transfer_connection(server, handOver.socket, handOver.ip.c_str(), handOver.port,
                                        handOver.head.empty() ? nullptr : handOver.head.c_str());
    hw->handOver = nullptr;
}

// A stopping server ends each connection on its own thread, as everywhere else: the library's
// close from this thread would free the connection's streams and peer address while its thread
// still reads a request or the peer's end, or checks a login, with them.
GstRTSPFilterResult CloseClient(GstRTSPServer*, GstRTSPClient* client, gpointer)
{
    CloseClientOnItsThread(client);
    return GST_RTSP_FILTER_KEEP;
}

std::string BindAddress()
{
    std::lock_guard guard(g_AddressLock);
    return g_Address;
}

GstRTSPAddressPool* CreatePortPool(const std::string& address)
{
    GstRTSPAddressPool* pool = gst_rtsp_address_pool_new();
    const bool any = address == "0.0.0.0";
    const char* first = any ? GST_RTSP_ADDRESS_POOL_ANY_IPV4 : address.c_str();
    gst_rtsp_address_pool_add_range(pool, first, first, RTSP_FIRST_RTP_PORT, 65535, 0);
    return pool;
}

} // namespace

// lookupServerMediaSession: the canonical path of a request; a file is mounted the first time a
// request names it and it exists.
gchar* MakeStreamPath(GstRTSPMountPoints* mounts, const GstRTSPUrl* uri)
{
    const TRTSP_STREAM stream = ResolveRtspStream(uri->abspath, uri->query);
    if (stream.kind == RtspStreamKind::None)
        return g_strdup("/-");
    if (stream.kind == RtspStreamKind::File) {
        std::lock_guard guard(g_FileMountsLock);
        if (g_FileMounts != nullptr && !g_FileMounts->count(stream.path) && !FindRecordingFile(stream.name).empty()) {
            gst_rtsp_mount_points_add_factory(mounts, stream.path.c_str(),
                                              GST_RTSP_MEDIA_FACTORY(g_object_ref(g_FileFactory)));
            g_FileMounts->insert(stream.path);
        }
    }
    return g_strdup((stream.path + stream.control).c_str());
}

namespace {

// What the running server holds, from its set-up to its tear-down.
struct TRtspServerParts
{
    GstRTSPAuth* auth = nullptr;
    GstRTSPServer* server = nullptr;
    GstRTSPAddressPool* ports = nullptr;
    GstRTSPMountPoints* mounts = nullptr;
    GstRTSPMediaFactory* live = nullptr;
    std::set<std::string> fileMounts;
};

// The live names, and the mount table that mounts a file when first named.
void MountStreams(TRtspServerParts& parts, const std::string& address)
{
    parts.ports = CreatePortPool(address);
    parts.mounts = GST_RTSP_MOUNT_POINTS(g_object_new(hw_mount_points_get_type(), nullptr));
    gst_rtsp_server_set_mount_points(parts.server, parts.mounts);
    parts.live = CreateLiveMediaFactory();
    gst_rtsp_media_factory_set_address_pool(parts.live, parts.ports);
    g_signal_connect(parts.live, "media-constructed", G_CALLBACK(CountMedia), nullptr);
    for (int n = 1; n <= LIVE_NAMED_CHANNELS; ++n)
        gst_rtsp_mount_points_add_factory(parts.mounts, ("/ch/" + std::to_string(n)).c_str(),
                                          GST_RTSP_MEDIA_FACTORY(g_object_ref(parts.live)));
    g_FileFactory = CreateFileMediaFactory();
    gst_rtsp_media_factory_set_address_pool(g_FileFactory, parts.ports);
    g_signal_connect(g_FileFactory, "media-constructed", G_CALLBACK(CountMedia), nullptr);
    std::lock_guard guard(g_FileMountsLock);
    g_FileMounts = &parts.fileMounts;
}

// The server object with its accounts, its threads and its streams; nothing listens yet.
void SetUp(TRtspServerParts& parts, WORD port, int loginOn)
{
    parts.auth = CreateRtspAuth(loginOn);

    // The library fills its table of status texts on first use without a lock: two client threads
    // answering at once would each make one. Filled here, before any client thread runs.
    gst_rtsp_status_as_text(GST_RTSP_STS_OK);

    const std::string address = BindAddress();
    GstRTSPServer* server = GST_RTSP_SERVER(g_object_new(hw_rtsp_server_get_type(), nullptr));
    parts.server = server;
    gst_rtsp_server_set_address(server, address.c_str());
    const std::string service = std::to_string(port);
    gst_rtsp_server_set_service(server, service.c_str());
    // Connections come by the thousand in a flood; a short accept queue would drop a player's
    // connect behind them for a second at a time.
    gst_rtsp_server_set_backlog(server, SOMAXCONN);
    if (parts.auth != nullptr)
        gst_rtsp_server_set_auth(server, parts.auth);
    // Every connection is served on a thread of its own: a request that waits for a camera, a
    // player that reads slowly or one that leaves holds up only itself.
    GstRTSPThreadPool* threads = CreateRtspThreadPool();
    gst_rtsp_thread_pool_set_max_threads(threads, -1);
    // The threads of ended connections wait (GLib's 15 s) for the next ones: a stranger that
    // reconnects as fast as it is closed would otherwise cost a thread's start and end, with their
    // stack's mapping, each time. The setting is the process's; it is only ever raised.
    if (g_thread_pool_get_max_unused_threads() < kRtspKeptThreads)
        g_thread_pool_set_max_unused_threads(kRtspKeptThreads);
    gst_rtsp_server_set_thread_pool(server, threads);
    g_object_unref(threads);
    SetLiveMediaStopping(false);
    g_ServerStopping = false;

    MountStreams(parts, address);
}

// The connection bounds, and the gate listening on the server's address; null (the reason on
// stderr) when it cannot listen.
std::unique_ptr<CRtspRequestGate> Listen(GstRTSPServer* server, GMainContext* context)
{
    auto places = MakeRationedPlaces(kRtspConnectionsPerAddress, kRtspConnections);
    SetRtspConnectionPlaces(places);
    SetLiveFeedPlaces(MakeRationedPlaces(kRtspLiveFeedsPerAddress, LIVE_SLOTS, ERoomRule::Ranked));
    SetRtspAnswerPace(true);
    auto gate = std::make_unique<CRtspRequestGate>(
        server, context, places,
        [server](TRtspHandOver& handOver) { TransferConnection(server, handOver); }, EvictServed);
    GError* error = nullptr;
    if (gate->Listen(&error))
        return gate;
    std::fprintf(stderr, "Failed to create RTSP server: %s\n", error != nullptr ? error->message : "unknown");
    g_clear_error(&error);
    return nullptr;
}

// Runs the loop until *stop becomes non-zero.
void RunLoop(GMainContext* context, const std::atomic<BYTE>* stop, CRtspRequestGate& gate)
{
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    TStopCheck check{stop, loop, &gate};
    GSource* timer = g_timeout_source_new(kStopCheckMs);
    g_source_set_callback(timer, CheckStop, &check, nullptr);
    g_source_attach(timer, context);
    if (stop->load() == 0)
        g_main_loop_run(loop);

    g_source_destroy(timer);
    g_source_unref(timer);
    g_main_loop_unref(loop);
}

// Stops listening and ends every connection on its own thread, then waits (bounded) until every
// connection and media has been finalised.
void StopConnections(GstRTSPServer* server, GMainContext* context, CRtspRequestGate& gate)
{
    gate.Stop();
    SetLiveMediaStopping(true);
    g_ServerStopping = true;
    EndOwnThreadWaits();
    gst_rtsp_server_client_filter(server, CloseClient, nullptr);
    const gint64 deadline = g_get_monotonic_time() + kShutdownWaitUs;
    while (g_LiveObjects.load() > 1 && g_get_monotonic_time() < deadline) { // the server itself
        if (!g_main_context_iteration(context, FALSE))
            g_usleep(2000);
    }
    while (g_main_context_iteration(context, FALSE)) {
    }
}

// Gives back what the set-up made, once the server itself has ended (bounded), and the tables.
void TearDown(TRtspServerParts& parts)
{
    {
        std::lock_guard guard(g_FileMountsLock);
        g_FileMounts = nullptr;
    }
    g_object_unref(g_FileFactory);
    g_FileFactory = nullptr;
    g_object_unref(parts.live);
    g_object_unref(parts.mounts);
    g_object_unref(parts.ports);
    g_object_unref(parts.server);
    const gint64 serverDeadline = g_get_monotonic_time() + kShutdownWaitUs;
    while (g_LiveObjects.load() > 0 && g_get_monotonic_time() < serverDeadline)
        g_usleep(2000);
    if (parts.auth != nullptr)
        g_object_unref(parts.auth);
    ForgetUsers();
    SetRtspConnectionPlaces(nullptr);
    SetRtspAnswerPace(false);
    SetLiveFeedPlaces(nullptr);
}

} // namespace

int RunRtspServer(const std::atomic<BYTE>* stop, WORD port, int loginOn)
{
    NameCurrentThread("rtsp-loop");
    gst_init(nullptr, nullptr);
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    g_RtspLiveLogin = loginOn != 0 ? 1 : 0;

    TRtspServerParts parts;
    SetUp(parts, port, loginOn);
    const std::unique_ptr<CRtspRequestGate> gate = Listen(parts.server, context);
    if (gate != nullptr) {
        RunLoop(context, stop, *gate);
        StopConnections(parts.server, context, *gate);
    }
    TearDown(parts);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return gate != nullptr ? 0 : -1;
}

void SetRtspServerAddress(const char* address)
{
    std::lock_guard guard(g_AddressLock);
    g_Address = address != nullptr ? address : "0.0.0.0";
}
