// The media of one client's live stream: an appsrc per live slot, fed on the appsrc's streaming
// thread, and the payloader its codec needs.
#pragma once

#include "core/AddressPlaces.h"

#include <gst/rtsp-server/rtsp-server.h>

#include <memory>

// A source's delivery buffer at first: the largest sound frame; it grows to a picture's largest
// unit, up to the largest picture there is (a longer piece is dropped and counted).
constexpr int RTSP_MAX_DELIVERY = 196000;

// Factory of live media, mounted at every "/ch/N"; every client gets its own media and slots.
GstRTSPMediaFactory* CreateLiveMediaFactory();
// Factory of file media, mounted at each "/file/<name>" that was asked for and exists.
GstRTSPMediaFactory* CreateFileMediaFactory();

// For a DESCRIBE of a live name, on the client's own thread before the library makes its media:
// opens the client's slots, serving the channel's sound only when a frame of it comes within 1 s
// (a camera may announce sound it never sends), for the media to take. False when the channel
// has neither picture nor sound to give now, or every slot is taken.
bool OpenLiveFeedFor(GstRTSPContext* ctx);
// Gives back slots a request opened and its media did not take.
void DropPendingLiveFeed(GstRTSPClient* client);

// The streams' bounds: a client's feed of a live name (its picture and sound slots) holds a place
// from its DESCRIBE (or SETUP) until its stream stops, and a file's stream one for as long as its
// media lives; at most every live name from one address and the live slots in all. A newcomer
// past them closes a stream of a lower rank on the ladder of worth (the account's rights,
// core/AddressPlaces.h), else of whoever of its own rank holds the most, and a live one
// waits a moment for the slots; the server rations the taking (as many at once as the share,
// then one a second). Null: no bounds.
constexpr int kRtspLiveFeedsPerAddress = 16;
void SetLiveFeedPlaces(std::shared_ptr<CAddressPlaces> places);

// While set, sources that still wait for their channel's first frame give up, so that a stopping
// server is not held by a camera that sends nothing.
void SetLiveMediaStopping(bool stopping);

// The description text a media element was made with, or null.
const char* GetMediaDescription(GstRTSPMedia* media);

// The verified user of a request ("" when none).
const char* GetRequestUser(const GstRTSPContext* ctx);
constexpr char kRtspUserField[] = "halcyonwatch.user";
