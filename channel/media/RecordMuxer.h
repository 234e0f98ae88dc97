// A codec session's recording file: one open file per session, its container chosen by the file
// name's extension (.avi, .mp4, .mov, .flv, .swf; .asf and .wmv take the station's own ASF
// writer). Timestamps are the milliseconds at which each frame is to be shown, on any clock
// (they wrap as the tick clock does): the file's first packet is its time 0. Video comes in
// decoding order; a stream with B-frames carries its pictures' own presentation times. A crash loses at most about a
// second of an open file: MP4 and MOV are written in fragments (at each video key frame and at
// least every second), the others reach the file at least once a second of their timestamps.
// Nothing here logs: the caller reports a failed open or write.
#pragma once

#include "platform/WinTypes.h"

struct TMEDIA_SESSION;
struct TRECORD_FILE;

// A recording file apart from any session, for a writer of its own: described on the session's
// thread (streams taken from its codecs, nothing touched on disk), then created, written and
// closed wherever the caller likes. Once described it no longer depends on the session.

// Null for an unknown extension, a session without codecs or a container that refuses them.
// The file name gives the container; RecordFileOpen gives the path. `framesPerSecond`: the
// camera's rate lately (0: not known), which a file of one rate (SWF) starts with; such a file
// states the rate its pictures came at once it is closed.
TRECORD_FILE* RecordFileDescribe(TMEDIA_SESSION* session, const char* fileName, double framesPerSecond = 0);

// Whether the container takes the described streams: its header and trailer are written to
// memory. The description is used up: RecordFileClose is all that is left to do with it.
bool RecordFileAccepted(TRECORD_FILE* file);

// Creates the file (owner-only; its extension must be the described one's) and writes the
// header. 1, or 0 with nothing left behind; either way RecordFileClose ends the description.
int RecordFileOpen(TRECORD_FILE* file, const char* fileName);

// As MediaWriteRecordPacket, on an open file.
int RecordFileWrite(TRECORD_FILE* file, const BYTE* data, int length, int video, int key, DWORD timestampMs);

// Whether the file has a stream of that kind (a packet of another kind is no failure to write).
bool RecordFileHasStream(const TRECORD_FILE* file, int video);

// Whether the file has its first packet, and that packet's timestamp (its time 0).
bool RecordFileBase(const TRECORD_FILE* file, DWORD* baseMs);

// Writes the trailer of an open file, closes it and frees the description. 1 when the file is
// complete (or was never opened, or null); 0 when a write failed.
int RecordFileClose(TRECORD_FILE* file);

// A session's own recording file, through the calls above.

// Closes a file still open on the session first. 1, or 0 (nothing left open, no file left
// behind) for an unknown extension, a session without codecs, a file that cannot be created or
// a container that refuses the session's codecs.
int MediaOpenRecordFile(TMEDIA_SESSION* session, const char* fileName);

// 1, or 0 when no file is open, the session has no stream of that kind, the container refuses
// the packet or the output failed (a full disk). Audio packets are always stored as key frames.
// A file with a video stream begins at its first video key frame: the packets handed in before
// it are dropped (and answered 1), and its timestamp becomes the file's time 0; sound stamped
// before that time is dropped likewise.
int MediaWriteRecordPacket(TMEDIA_SESSION* session, const BYTE* data, int length, int video,
                           int key, DWORD timestampMs);

// Writes the trailer and closes the file. 1 when the file is complete (or none was open); 0
// for a null session or when a write failed (a full disk): the file holds what reached the disk.
int MediaCloseRecordFile(TMEDIA_SESSION* session);
