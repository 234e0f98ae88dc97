// Reaches the channel's private state in tests, standing in for the handlers of source control,
// capture and decoding that set it in the running station.
#pragma once

#include "channel/Channel.h"
#include "channel/RecordWriter.h"
#include "core/AudioRingBuffer.h"
#include "core/ScopedLock.h"
#include "platform/Clock.h"

#include <utility>

#include <cstring>

class CChannelTestAccess
{
public:
    static void SetSourceType(CChannel& c, int32_t type) { c.m_sourceType.store(type); }
    static void SetCaptureDevice(CChannel& c, int32_t device) { c.m_captureDevice.store(device); }
    static TENCODER_SETTINGS& EncoderSettings(CChannel& c) { return c.m_encoderSettings; }
    static TDECODER_SETTINGS& DecoderSettings(CChannel& c) { return c.m_decoderSettings; }
    // What the channel thread set last, read while it runs: it writes them under the lock.
    static TDECODER_SETTINGS DecoderSettingsNow(CChannel& c)
    {
        CScopedLock lock(c.m_lock);
        return c.m_decoderSettings;
    }
    static TCHANNEL_CONFIG& Connection(CChannel& c) { return c.m_connection; }
    // What a receive thread started without the channel's connect reads.
    static TCHANNEL_CONFIG& SourceConnection(CChannel& c) { return c.m_sourceConnection; }
    static void SetAudioTranscodeTarget(CChannel& c, BYTE type) { c.m_audioTranscodeTarget = type; }
    static void SetEncoderSession(CChannel& c, TMEDIA_SESSION* s) { c.m_encoderSession.store(s); }
    static TMEDIA_SESSION* EncoderSession(CChannel& c) { return c.m_encoderSession.load(); }
    static void SetMediaPresent(CChannel& c, int video, int audio)
    {
        c.m_videoPresent.store(video);
        c.m_audioPresent.store(audio);
    }
    static BYTE ForceKey(CChannel& c) { return c.m_forceKey.load(); }
    static int StreamClientCount(CChannel& c)
    {
        CScopedLock lock(c.m_lock);
        int n = 0;
        for (CStreamQueue* ring : c.m_streamClients)
            n += ring != nullptr ? 1 : 0;
        return n;
    }
    static void SetForceKey(CChannel& c, BYTE count) { c.m_forceKey.store(count); }
    static void CloseDecoderSession(CChannel& c) { c.CloseDecoderSession(); }
    static void SetRecordFlags(CChannel& c, int fileOpen, int manual, int scheduled, int alarm)
    {
        c.m_recordFileOpen.store(fileOpen);
        c.m_manualRecording.store(manual);
        c.m_scheduledRecording.store(scheduled);
        c.m_motionAlarm.store(alarm);
    }
    static void SetReceiveStop(CChannel& c, bool stop) { c.m_receiveStop.store(stop); }
    static void SetDataSeen(CChannel& c, bool seen) { c.m_dataSeen.store(seen ? 1 : 0); }
    static BYTE TourPosition(CChannel& c) { return c.m_tourPosition; }
    static void SetPresetNames(CChannel& c, const char* names, size_t bytes, BYTE count)
    {
        memcpy(c.m_presetNames, names, bytes);
        c.m_presetCount = count;
    }
    static void AddFrames(CChannel& c, int32_t count) { c.m_framesSinceTick.fetch_add(count); }
    static void SetSnapshotSchedule(CChannel& c, int open) { c.m_snapshotSchedule.store(open); }

    // Picture slots, as the capture and decoding paths use them.
    static void AllocSlots(CChannel& c, int32_t w, int32_t h, int32_t bytes, int32_t stride)
    {
        c.AllocSlots(w, h, bytes, stride);
    }
    static void ResizeSlot(CChannel& c, int slot, int32_t w, int32_t h, int32_t bytes, int32_t stride)
    {
        c.ResizeSlot(slot, w, h, bytes, stride);
    }
    static void FreeSlots(CChannel& c) { c.FreeSlots(); }
    static int PaintSlot(CChannel& c, int slot, BYTE* surface, BYTE format, int32_t* w, int32_t* h, int32_t pitch)
    {
        return c.PaintSlot(slot, surface, format, w, h, pitch);
    }
    static TFRAME_SLOT& Slot(CChannel& c, int slot) { return c.m_slots[slot]; }
    static void DrawOsdScaled(CChannel& c, BYTE* y, int32_t stride, int32_t fullWidth, int32_t fullHeight, int shift)
    {
        c.DrawOsdScaled(y, stride, fullWidth, fullHeight, shift);
    }
    static int RenderSlot(CChannel& c) { return c.m_renderSlot.load(); }
    static CCriticalSection& SlotGuard(CChannel& c) { return c.m_slotGuard; }

    // Network sources.
    static CFrameQueue& Queue(CChannel& c) { return *c.m_frameQueue; }
    // No processing pass is asked for from now on: the queue keeps what the intake put in, for a
    // test that reads it itself.
    static void HoldProcessing(CChannel& c) { c.m_processPending.store(1); }
    // Video frames the intake took since the last frame count (none runs in such a test).
    static int32_t FramesTaken(CChannel& c) { return c.m_framesSinceTick.load(); }
    static void ResetParser(CChannel& c)
    {
        c.m_wordBytesCollected = 0;
        c.m_payloadToCome = 0;
        c.m_synced.store(0);
    }
    static int Synced(CChannel& c) { return c.m_synced.load(); }
    static void SetSourceText(CChannel& c, const char* text) { c.m_sourceText = text; }
    static void SetAudioPresent(CChannel& c, int flag) { c.m_audioPresent.store(flag); }
    static TMEDIA_SESSION* DecoderSession(CChannel& c) { return c.m_decoderSession.load(); }
    static void SetDecoderSession(CChannel& c, TMEDIA_SESSION* s) { c.m_decoderSession.store(s); }
    static void SetupTranscoding(CChannel& c) { c.SetupTranscoding(); }
    static void OpenLocalEncoder(CChannel& c) { c.OpenLocalEncoder(); }
    static BYTE AudioTarget(CChannel& c) { return c.m_audioTranscodeTarget; }
    static BYTE VideoTarget(CChannel& c) { return c.m_videoTranscodeTarget; }
    static HANDLE ReceiveThread(CChannel& c) { return c.m_receiveThread; }

    // Recording, as the packet handlers and the thread messages drive it.
    static void CheckRecordSegment(CChannel& c) { c.CheckRecordSegment(); }
    // A packet shown now, as one of a camera without timestamps.
    static void DeliverPacket(CChannel& c, const BYTE* data, int32_t length, DWORD word)
    {
        CScopedLock lock(c.m_lock);
        c.DeliverPacket(data, length, word, GetTickCount());
    }
    // What a local device's packet handler does before it writes a packet into the file, with
    // the writer catching up.
    static void ChangeRecordFileBefore(CChannel& c, bool video, bool key)
    {
        c.ChangeRecordFileBefore(video, key);
        SettleRecording(c);
    }
    static void OnRecordFolderChanged(CChannel& c) { c.OnRecordFolderChanged(0, 0); }
    static void OnDayChanged(CChannel& c) { c.OnDayChanged(0, 0); }
    static int RecordFileOpen(CChannel& c) { return c.m_recordFileOpen.load(); }
    // A stopped file still takes the sound stamped before the stop.
    static bool SoundTailOpen(CChannel& c)
    {
        CScopedLock lock(c.m_lock);
        return c.m_soundTail.Active();
    }
    // No more packets come: the stopped file closes without the sound still due.
    static void CloseStoppedFile(CChannel& c)
    {
        CScopedLock lock(c.m_lock);
        if (c.m_soundTail.Active() && c.m_recordWriter)
            c.m_recordWriter->Close();
        c.m_soundTail.Cancel();
    }
    // The channel lock, held by a test to stall the channel thread where it delivers a packet.
    static CMutex& Lock(CChannel& c) { return c.m_lock; }
    static void WriteRecordPacket(CChannel& c, const BYTE* data, int32_t length, bool video, bool key, DWORD ms)
    {
        CScopedLock lock(c.m_lock);
        c.WriteRecordPacket(data, length, video, key, ms);
    }
    // The writer has done what it was handed, and the channel has heard of a file it gave up.
    static void SettleRecording(CChannel& c)
    {
        if (c.m_recordWriter)
            c.m_recordWriter->WaitIdle();
        c.NoteLostRecordFile();
    }
    static uint32_t RecordPacketsWritten(CChannel& c)
    {
        return c.m_recordWriter ? c.m_recordWriter->GetWrittenPackets() : 0;
    }
    static bool SaveSnapshot(CChannel& c, const std::string& recordFolder, const std::string& timePart,
                             const std::vector<BYTE>& jpeg)
    {
        return c.SaveSnapshotFile(recordFolder, timePart, jpeg.data(), int32_t(jpeg.size()), false);
    }
    static uint32_t DroppedSnapshots(CChannel& c)
    {
        return c.m_recordWriter ? c.m_recordWriter->GetDroppedSnapshots() : 0;
    }
    static uint32_t RecordPacketsDropped(CChannel& c)
    {
        return c.m_recordWriter ? c.m_recordWriter->GetDroppedPackets() : 0;
    }
    static void SetVideoTranscodeTarget(CChannel& c, BYTE type) { c.m_videoTranscodeTarget = type; }
    // Lets a test receive the channel's thread messages; the real id goes back before deletion.
    static DWORD SwapThreadId(CChannel& c, DWORD id) { return std::exchange(c.m_threadId, id); }

    // Motion detection and snapshots.
    static void SetMotionDetection(CChannel& c, int flag) { c.m_motionDetection.store(flag); }
    static void SetMotionValuesWanted(CChannel& c, int flag) { c.m_motionValuesWanted.store(flag); }
    static const TMotionState& Motion(CChannel& c) { return c.m_motion; }
    static void RunMotionStep(CChannel& c, const BYTE* luma, int32_t stride, int32_t w, int32_t h)
    {
        c.RunMotionStep(luma, stride, w, h);
    }
    static void SetVideoPresent(CChannel& c, int flag) { c.m_videoPresent.store(flag); }
    // A picture shown in the slot, as the decoder shows one.
    static void SetLastShownSlot(CChannel& c, BYTE slot)
    {
        c.m_lastShownSlot.store(slot);
        c.m_newestPictures.fetch_add(1);
        c.m_unslottedNewest = false;
    }
    static int RefreshPending(CChannel& c) { return c.m_jpegCache.IsRefreshPending() ? 1 : 0; }
    // A thread message handled on the caller's thread, through the channel's own table.
    static void Dispatch(CChannel& c, UINT message, WPARAM wParam = 0, LPARAM lParam = 0)
    {
        c.Dispatch(message, wParam, lParam);
    }
    // Local capture.
    static int32_t& CaptureCarry(CChannel& c) { return c.m_captureCarry; }
    static DWORD& CaptureClock(CChannel& c) { return c.m_captureClock; }
    static BYTE CaptureSlot(CChannel& c) { return c.m_captureSlot.load(); }
    static int32_t CapturedAudioBytes(CChannel& c) { return c.m_audioRing->GetReadable(); }
};
