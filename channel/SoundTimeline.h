// The time of the sound a channel encodes. Each encoder frame is stamped from the samples before
// it, so that frames follow one another without gap or overlap whatever packets the camera cut
// its sound into and however they arrived. The camera's own stamps (SoundClock.h) say where a
// block belongs: where samples are missing before it (a packet lost, or refused while the channel
// was behind its camera) the caller writes silence for them, and where a block repeats samples
// already written it leaves them out, so that the sound stays with its pictures in every
// container, those that keep no time for their sound (AVI) included. Used by the channel thread.
#pragma once

#include "core/CameraClock.h"
#include "platform/WinTypes.h"

#include <cstdint>

class CSoundTimeline
{
public:
    // A hole or overlap up to this is the stamps' rounding, and left alone.
    static constexpr double kToleranceMs = 10;
    // A hole beyond this is no hole but sound that stopped: the time starts afresh with the block.
    // Below it silence keeps the sound with its pictures: sound refused in the backlog of a long
    // stall, or a camera that sent none for a while.
    static constexpr double kLongestHoleMs = 300000;

    // `rate`: the samples a second the encoder takes.
    explicit CSoundTimeline(int32_t rate) : m_rate(rate) {}

    // Forgets the sound so far (a new connection, a new encoder).
    void Reset();

    // A picture of the connection went out at `tick`. Sound that begins after the first one
    // since Reset is led in by silence from that picture on: a container that keeps no time for
    // its sound (AVI) plays its first sound frame with its first picture.
    void NotePicture(DWORD tick);

    // The most a block is played faster or slower than its camera's clock to glide to its place.
    static constexpr double kLargestGlide = 0.01;

    // The next block of the camera's sound, `blockMs` long on the camera's clock, stamped `tick` on
    // the station's (`stamped`: from the camera's own count; its arrival places nothing); `scale`:
    // station milliseconds per camera millisecond as known by now; `pictures`: their ticks as the
    // block came, among which the first block begins. Returns the samples of silence to write
    // before it (> 0), or the samples to leave out of its start (< 0). Blocks that share a stamp
    // are one block of the camera cut in pieces, each following the last.
    int64_t Place(DWORD tick, double blockMs, double scale, bool stamped, const TPicturesRun& pictures = {});

    // Station milliseconds per camera millisecond to play the block just placed at: its camera
    // clock's pace, a little faster or slower while the sound glides to its place.
    double Stretch() const { return m_stretch; }

    // Samples handed to the encoder, silence included.
    void Fed(int64_t samples) { m_fed += samples; }

    // The encoder's own delay in samples (MediaGetAudioCoderDelay): its frames are stamped that
    // much earlier, so that the sound they decode to lies at its place. Kept across Reset.
    void SetCoderDelay(int64_t samples) { m_coderDelay = samples; }

    // The tick of the next encoded frame of `frameSamples`, the one after it from there on.
    DWORD NextFrame(int32_t frameSamples);

private:
    int64_t Start(DWORD tick, double blockMs, double scale, const TPicturesRun& pictures);

    int32_t m_rate;
    bool m_started = false;
    DWORD m_firstTick = 0;   // the first block's stamp
    DWORD m_originTick = 0;  // where its first sample lies, as far as the pace was known then
    double m_firstMs = 0;    // its length on the camera's clock
    double m_startLeadMs = 0; // its length on the station's clock at the pace known then
    double m_earlierMs = 0;  // how much earlier its first sample was laid, among its pictures' ticks
    double m_glidedMs = 0;   // how much sooner the sound plays than from m_originTick on
    double m_stretch = 1;
    DWORD m_lastTick = 0;
    int64_t m_fed = 0;
    int64_t m_framed = 0;    // samples of the frames stamped
    int64_t m_coderDelay = 0;
    bool m_pictured = false;  // a picture went out since Reset, before the sound began
    DWORD m_firstPicture = 0;
    int64_t m_leadSamples = 0; // the silence before the first block
};
