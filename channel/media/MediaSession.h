// Codec sessions: 32 encoder slots (local-device channels) and 32 decoder slots (network
// channels, with optional transcoders), driven by the send/receive codec API.
//
// Sessions keep one call, one result: an encoder hands back the packet of the picture or PCM
// block just given (no B-frames, no look-ahead), and a video decoder the picture of the packet
// just given (single-threaded, low delay). Every operation accepts a null session and returns
// its failure value. Opens, closes and the queries run under g_MediaLock (other threads ask a
// session what it sends while its own thread reopens codecs); encoding and decoding take no
// lock, as a session belongs to its channel's thread. Closing a session closes its recording
// file too (trailer written).
#pragma once

#include "channel/media/MediaTypes.h"

TMEDIA_SESSION* MediaOpenEncoder(const TENCODER_SETTINGS* settings);
TMEDIA_SESSION* MediaOpenDecoder(const TDECODER_SETTINGS* settings);
int MediaCloseSession(TMEDIA_SESSION* session);

int MediaHasAudio(const TMEDIA_SESSION* session);
// PCM bytes one MediaEncodeAudio call takes (16-bit samples of every channel); -1 without an
// audio encoder or transcoder.
int MediaGetAudioFrameBytes(const TMEDIA_SESSION* session);
// Samples (at its own rate) by which the sound the audio transcoder or encoder gives back lies
// behind the samples it was given, once decoded: its priming, and MP3's decoder's own delay. 0
// without one.
int MediaGetAudioCoderDelay(const TMEDIA_SESSION* session);

// Encodes one picture into output (MEDIA_VIDEO_PACKET_BYTES). An encoder session takes a
// contiguous planar 4:2:0 picture of its size; a decoder session's transcoder takes the luma
// rows from picture (row stride = the decoded picture's luma stride) or from the last decoded
// picture when picture is null, and the chroma from the decoded picture. Returns the length
// (0 when the encoder gave no packet), -1 without the codec or picture, or FFmpeg's negative
// error; keyFrame tells whether the packet is a key frame.
int MediaEncodeVideo(TMEDIA_SESSION* session, const BYTE* picture, BYTE* output, int forceKey,
                     int* keyFrame);
// Encodes one block of MediaGetAudioFrameBytes PCM bytes into output (MEDIA_AUDIO_PACKET_BYTES).
// Returns the length (0 while the encoder fills up), -1 without an audio encoder, or FFmpeg's
// negative error.
int MediaEncodeAudio(TMEDIA_SESSION* session, const BYTE* pcm, BYTE* output);

// 1 when the decoder accepted the packet; the record then describes the session's picture (the
// new one, or the last one with the key-frame flag 0 when this packet gave none). On 0 the
// session's own record (`decoded`) still describes the last picture, or none when that picture
// was let go for one that could not be described: it never points into memory given back. Chroma is
// always read as 4:2:0: 4:2:2 comes with doubled chroma strides, other formats converted.
// `shownAt`: when the packet's picture is shown; the record's `shownAt` is the picture's own,
// which a decoder that holds pictures back (B-frames) hands out with an earlier packet.
int MediaDecodeVideo(TMEDIA_SESSION* session, const BYTE* packet, int length, TDECODED_PICTURE* picture,
                     int64_t shownAt = 0);
// Decodes into pcm (MEDIA_PCM_BUFFER_BYTES) as 16-bit interleaved samples at the sample rate and
// channel count the session was opened with. Returns the PCM bytes, 0 on error. A packet of
// several frames gives all of them, as far as the buffer takes them; the rest comes with the
// next call.
int MediaDecodeAudio(TMEDIA_SESSION* session, const BYTE* packet, int length, BYTE* pcm);

int MediaOpenAudioTranscoder(TMEDIA_SESSION* session, int codecType, int sampleRate, int channels, int kbps);
int MediaOpenVideoTranscoder(TMEDIA_SESSION* session, int codecType, int width, int height, int kbps);
int MediaCloseTranscoders(TMEDIA_SESSION* session);
// Replaces the audio decoder; when the new one does not open the session has none. The stream's
// own configuration and block align may be given (WMA needs them).
int MediaReopenAudioDecoder(TMEDIA_SESSION* session, int codecType, int sampleRate, int channels,
                            int kbps, const BYTE* config = nullptr, int configLength = 0,
                            int blockAlign = 0);

// The transcoder's codec when the session has one, else its own. A decoder session answers by
// its decoder (H.263+ gives 2, Xvid 4); encoders and transcoders by the type they were opened
// for. kbps: the bit rate / 1000, or 512 (video) / 32 (audio) for a rate below 1.
BYTE MediaGetVideoCodec(const TMEDIA_SESSION* session, WORD* kbps);
BYTE MediaGetAudioCodec(const TMEDIA_SESSION* session, WORD* kbps);
// Configuration length; the bytes are copied when destination is not null and the length is at
// most capacity. The configuration can change between two calls (a transcoder opened): a result
// above the capacity given means nothing was copied.
int MediaGetVideoConfig(const TMEDIA_SESSION* session, BYTE* destination, int capacity);
int MediaGetAudioConfig(const TMEDIA_SESSION* session, BYTE* destination, int capacity);

// For MediaInit and MediaExit.
void MediaInitSessionTables();
void MediaCloseAllSessions();
