#include "servers/rtsp/RtspClientClose.h"

namespace {

constexpr char kContextKey[] = "hw-context";
constexpr char kClosingKey[] = "hw-closing";

gboolean CloseNow(gpointer weak)
{
    if (auto* client = static_cast<GstRTSPClient*>(g_weak_ref_get(static_cast<GWeakRef*>(weak)))) {
        gst_rtsp_client_close(client);
        g_object_unref(client);
    }
    return G_SOURCE_REMOVE;
}

void FreeWeakRef(gpointer weak)
{
    g_weak_ref_clear(static_cast<GWeakRef*>(weak));
    delete static_cast<GWeakRef*>(weak);
}

} // namespace

void SetClientContext(GstRTSPClient* client, GMainContext* context)
{
    g_object_set_data_full(G_OBJECT(client), kContextKey, g_main_context_ref(context),
                           reinterpret_cast<GDestroyNotify>(g_main_context_unref));
}

// The posted close holds the connection weakly, so a connection that ends first is not kept alive
// by it (nor its thread's context by the connection).
void CloseClientOnItsThread(GstRTSPClient* client)
{
    auto* context = static_cast<GMainContext*>(g_object_get_data(G_OBJECT(client), kContextKey));
    if (context == nullptr)
        return;
    g_object_set_data(G_OBJECT(client), kClosingKey, GINT_TO_POINTER(1));
    auto* weak = new GWeakRef;
    g_weak_ref_init(weak, client);
    // Never run at once, even on that thread: a request it is handling finishes first.
    GSource* close = g_idle_source_new();
    g_source_set_priority(close, G_PRIORITY_HIGH);
    g_source_set_callback(close, CloseNow, weak, FreeWeakRef);
    g_source_attach(close, context);
    g_source_unref(close);
}

bool IsClosePosted(GstRTSPClient* client)
{
    return client != nullptr && g_object_get_data(G_OBJECT(client), kClosingKey) != nullptr;
}
