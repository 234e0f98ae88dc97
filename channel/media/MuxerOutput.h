// Output contexts of the media layer's muxers: FFmpeg's and the station's own behind one set of
// operations, the streams a codec session gives them, and frame writing with the timestamp
// rules containers need. Only MuxerAddSessionStreams reads a session: its caller holds
// g_MediaLock around it; nothing here writes under the lock.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>

struct AVFormatContext;
struct AVStream;
struct TMEDIA_SESSION;

// An output context for the named format (our own muxers first, then FFmpeg's) with the file
// name stored; null when no muxer has that name.
AVFormatContext* MuxerAllocOutput(const char* formatName, const char* fileName);

// Replaces the file name stored with the context (before its file is opened).
void MuxerSetFileName(AVFormatContext* s, const char* fileName);

// Stream 0 from the session's video source and stream 1 from its audio source (a transcoder
// when the session has one, else its codec). Either may be left out (null) when the session
// lacks it, the sound also when `withSound` is false. False when FFmpeg refuses a stream.
// `framesPerSecond`: the camera's recent rate (0: not known), for a container that holds one
// rate only (SWF); it states the rate its pictures came at when it is finished.
bool MuxerAddSessionStreams(AVFormatContext* s, const TMEDIA_SESSION* session, AVStream** video,
                            AVStream** audio, double framesPerSecond = 0, bool withSound = true);

// The output's sound is timed by its samples: each frame begins where the one before it ended
// (its samples counted by the codec), so that frames handed in together or a few milliseconds
// off follow one another without gap or overlap. A frame stamped more than a second after that
// begins at its stamp (sound that stopped, or packets that were lost and not filled in).
void MuxerCountSoundSamples(AVFormatContext* s);

// 0 or a negative FFmpeg error.
int MuxerWriteHeader(AVFormatContext* s);

// Copies the frame into a packet and writes it at once (no interleaving), but for a picture of
// MP4 or MOV, which goes out with the next picture or the trailer, when its duration is known.
// Audio is always a key frame. The millisecond timestamp is the frame's presentation time; video frames come in
// decoding order (a stream with B-frames shows some before ones that came earlier) and get
// decoding times that rise (see DecodeTimestamps.h). Timestamps are rescaled to the stream's
// time base and raised where the container wants them to increase. 0 or a negative FFmpeg error.
int MuxerWriteFrame(AVFormatContext* s, AVStream* st, const BYTE* data, int length, bool key,
                    int64_t timestampMs);

int MuxerWriteTrailer(AVFormatContext* s);

// A file of one frame rate (SWF) states the rate of the pictures written so far, so that it plays
// in real time even if it is never finished (a crash): the rate it opened with was only its
// channel's recent one, none at all or too fast from a burst after a connect. For after a flush;
// nothing for other files.
void MuxerRestateRate(AVFormatContext* s);

// Flushes and closes a file output opened with avio_open: 0, or the first write error the
// output met (the disk filled up) or the close's.
int MuxerCloseFile(AVFormatContext* s);

// Frees the context and its streams without a trailer (our own muxers release their state;
// FFmpeg's release theirs inside avformat_free_context). The byte writer stays the caller's.
void MuxerFreeOutput(AVFormatContext** s);
