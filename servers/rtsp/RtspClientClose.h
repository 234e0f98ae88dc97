// Closing a served connection from another thread (the loop's, or another connection's): the
// library handles a connection on the thread that serves it, so the close is posted there.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

// The context of the thread that serves the connection, kept with it.
void SetClientContext(GstRTSPClient* client, GMainContext* context);
// Closes the connection on its own thread; one that ends meanwhile is left alone.
void CloseClientOnItsThread(GstRTSPClient* client);
// Its close is posted: a wait of a request it is handling ends, so the close comes at once.
bool IsClosePosted(GstRTSPClient* client);
