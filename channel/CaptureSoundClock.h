// When a local capture device's sound was taken, for the stamps of the frames it is encoded into.
// A device hands a block on once its last sample is taken: the samples read for the encoder were
// taken as long before the newest block's arrival as the sound behind them in the ring lasts. A
// block arrives late by whatever held its thread up, never early, so of what the reads tell the
// earliest of the last 2-4 s of sound holds. Each encoded frame is stamped the tick its first
// sample was taken at less the encoder's own delay, so that the sound it decodes to lies with the
// pictures taken with it, however long the blocks, the ring's backlog or the encoder's look-ahead.
//
// Sound that never reached the encoder is filled in with silence of its length, so that what
// follows keeps its place in every container, those that keep no time for their sound (AVI)
// included, and the frames the encoder still holds keep theirs: the oldest sound a full ring
// dropped for a new block (a reader held up past the ring loses only what it could not hold), and
// a gap in what the device handed on (it stopped, or dropped sound itself), told from lateness
// once the sound after it has come at its own pace for a while, all of it later than its count
// says. The sound read meanwhile lies early by the gap. A device that was only late at its pace
// and then hands on what it held tells so by sound earlier than its count now says: that much of
// the gap's silence was none, and as much of the sound it caught up with is let go, so that what
// follows is back in its place (the silence already written cannot be taken out).
//
// The capture thread writes the ring through it and the channel thread reads; a lock of its own
// pairs each write and read with the tick it is measured from. The rest runs under the channel's
// lock.
#pragma once

#include "core/AudioRingBuffer.h"
#include "platform/Sync.h"
#include "platform/WinTypes.h"

#include <cstdint>

class CCaptureSoundClock
{
public:
    // Sound later than its count says by more than this, for this long, had a gap before it.
    static constexpr double kGapMs = 50;
    static constexpr int32_t kGapHeldMs = 800;
    // A longer gap is no gap but sound that stopped: the stamps start afresh after it, unfilled.
    static constexpr int64_t kLongestSilenceMs = 300000;
    // A gap's silence is shown to be none only within this long of it: a device's own clock drifts
    // against the tick by less than kGapMs over it.
    static constexpr int32_t kCatchUpWithinMs = 30000;

    // A new encoder taking `frameBytes` of 16-bit sound a frame, whose frames decode to sound
    // `coderDelay` samples behind what it was given (MediaGetAudioCoderDelay): its frames are
    // counted from here.
    void Start(int32_t rate, int32_t channels, int32_t frameBytes, int32_t coderDelay);

    // Capture thread: a block whose last sample was taken at `takenAt`.
    void Write(CAudioRingBuffer& ring, const BYTE* data, int32_t length, DWORD takenAt);

    // Channel thread: the next frame of sound for the encoder, silence where sound was lost; false
    // when the ring holds less. `silent`: the frame is all silence, none of it from the ring.
    bool Read(CAudioRingBuffer& ring, BYTE* frame, bool* silent = nullptr);

    // The tick of the next frame the encoder gives back, the one after it from there on.
    DWORD NextFrame();

    // Channel thread: nobody takes the sound. The whole frames the ring holds are let go, and no
    // silence stands for them: the sound taken next is stamped afresh.
    void LetGo(CAudioRingBuffer& ring);

private:
    // The samples of the ring's oldest sound to let go before the next frame (a device caught up).
    int64_t NoteRead(DWORD newestAt, int64_t behind, int64_t dropped);
    // Sound earlier than a gap's silence allows: what of the silence was none, taken back from
    // silence still owed and then from `behind`, the ring's sound. The ring's samples to let go.
    int64_t TakeBackGap(double takenMs, bool moved, int64_t behind);
    // `samples` never reached the encoder: silence in their place (true), or a fresh start past the
    // longest.
    bool Lost(int64_t samples);
    void StartAfresh();

    CCriticalSection m_guard;
    DWORD m_newestAt = 0; // guarded: the tick of the newest sample written
    int64_t m_dropped = 0; // guarded: samples the ring dropped for newer ones, not yet noted

    int32_t m_rate = 0;
    int32_t m_sampleBytes = 2;
    int32_t m_frameBytes = 0;
    int64_t m_coderDelay = 0;
    int64_t m_read = 0;    // samples handed to the encoder, silence included
    int64_t m_owed = 0;    // samples of silence still to hand over for sound lost
    int64_t m_framed = 0;  // samples of the frames stamped
    bool m_based = false;
    DWORD m_base = 0;      // the tick the times below count from
    // Where the encoder's first sample was taken, in ms after m_base: the earliest of what the
    // reads of this span of sound and of the one before told.
    double m_spanLeast = 0;
    double m_lastSpanLeast = 0;
    int64_t m_spanStart = 0;
    // Sound later than the earliest held, since m_gapTick and the m_gapSound'th sample: the
    // earliest it told.
    bool m_gapSeen = false;
    DWORD m_gapTick = 0;
    int64_t m_gapSound = 0;
    double m_gapLeast = 0;
    // Silence put in for gaps told from lateness that the device may yet show were none, the
    // tick it was last put in at, and where the first sample reads as taken with it counted.
    int64_t m_gapFilled = 0;
    DWORD m_gapFilledTick = 0;
    double m_gapLevel = 0;
    bool m_catchingUp = false;
};
