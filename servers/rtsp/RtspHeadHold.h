// Every request of a served RTSP connection reaches the library's reader only once its head has
// arrived whole, as the first one does at the gate: the library reads a head a byte at a time and
// drops a line's CR or LF when it is the last byte to have arrived, so a request whose bytes come
// one by one would never be answered (RtspFraming.h). A source above the library's watch, on the
// connection's own thread, keeps the watch from reading while the waiting bytes begin an
// unfinished head; the socket then wakes that thread only when more bytes arrive, or when the
// peer shuts its sending side, which ends the hold. The bytes are not copied and no thread is
// added; interleaved data and bodies pass as they come.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

// Counts an answer the hold is about to send to `client` outside a request, as every answer to a
// connection is counted (waiting its pace when due); true when the connection has proven itself.
using RtspAnswerCount = bool (*)(GstRTSPClient* client);

// Holds `client`'s request heads on `context`, the thread the library serves it on, from
// `messageEnd` on: where its next message starts, counted from the connection's first byte (the
// gate has read the first head). The hold ends with the client's connection. A head of a method
// the library does not know is answered 501 here, counted by `countAnswer`; a connection that has
// not proven itself is closed with that answer.
void HoldRequestHeadsWhole(GstRTSPClient* client, GMainContext* context, guint64 messageEnd,
                           RtspAnswerCount countAnswer);
