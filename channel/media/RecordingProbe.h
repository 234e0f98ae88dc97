// Whether this machine can record a pair of codecs in a container at a picture size: the
// encoders open for it and the container's writer takes them. FFmpeg decides, not a table: an
// encoder may be missing from this build (WMV 9) or refuse a size (H.261 knows two), and a writer
// may refuse a codec its container could hold (SWF and H.264).
#pragma once

#include "platform/WinTypes.h"

#include <atomic>

// `fileName`: a name with the container's extension (".avi", ".swf", ...). Video and audio are
// program codec types, 0 for none. A size of 0 x 0 (not known yet) is judged at 352 x 288,
// which every video encoder takes. The first asking opens throw-away encoders under g_MediaLock
// (tens of milliseconds for a large picture); the answer is kept for the same question, which
// then takes neither the time nor the lock. Writes nothing to disk.
bool MediaRecordingWorks(const char* fileName, BYTE video, BYTE audio, int width, int height);


// The same question asked ahead on a worker, its answer kept for the askers above: the throw-away
// encoders open only while g_MediaLock is free, so a channel never waits behind this asker in the
// lock's queue; once `stop` is set it gives up the wait and keeps nothing.
void AskMediaRecordingWorksAhead(const char* fileName, BYTE video, BYTE audio, int width, int height,
                                 const std::atomic<bool>& stop);
