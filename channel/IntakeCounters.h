// What a channel's network source handed in, lost and mended: counted since the channel was made
// (its drop counts, read by any thread) and for the connection under way (one log line when it
// ends), with the reports told once per connection. The receive threads count as frames come in,
// the channel thread what its decoder left out; a connection's start and end take and reset the
// connection's counts.
#pragma once

#include "platform/WinTypes.h"

#include <atomic>
#include <cstdint>
#include <utility>

struct TCHANNEL_DROPS
{
    uint32_t queueRefused = 0;  // the incoming queue had no room
    uint32_t catchUpSkipped = 0; // dropped while waiting for a key frame (catch-up skips)
    uint32_t slotsOverrun = 0;   // decoded, but the render pass had not freed the next slot
    uint32_t intakeDropped = 0;  // refused as they came in: too large, or not a picture
    uint32_t audioOverflows = 0; // sound written over before the encoder took it
    uint32_t preRecordDropped = 0; // left out of the pre-record buffer for want of room
    uint32_t lyingLengths = 0;     // pictures whose announced length lied (cut where they end, kept)
    uint32_t damaged = 0;          // pictures the source dropped as damaged (no end marker)
    uint32_t transcodeSkipped = 0; // pictures the transcoder never got: not decoded (the decoder skipped)
};

// How long a receive thread waits for room in the channel's queue while the channel thread takes
// no frame at all: a channel that takes frames, however slowly, holds its camera back (its bytes
// wait in the socket) and loses none; one stuck this long has the frame refused. Counted in the
// steps waited, not by the clock, so a stop of the whole process does not spend it. Tests shorten it.
struct TINTAKE_TIMINGS
{
    DWORD queueStallMs = 10000;
};
TINTAKE_TIMINGS GetIntakeTimings();
void SetIntakeTimings(const TINTAKE_TIMINGS& timings);

// One connection's: refused by the queue, dropped at intake, lying lengths, damaged, transcode skips.
struct TCONNECTION_COUNTS
{
    uint32_t refused = 0, dropped = 0, lying = 0, damaged = 0, skipped = 0;
};

class CIntakeCounters
{
public:
    static constexpr auto kRelaxed = std::memory_order_relaxed;

    // --- receive threads ---
    // A whole picture handed in (taken or refused by the queue), and whether it is a key frame.
    void CountVideoIn(bool key)
    {
        m_videoFramesIn.fetch_add(1, kRelaxed);
        if (key)
            m_keyFramesIn.fetch_add(1, kRelaxed);
    }
    void CountDropped()
    {
        m_dropped.fetch_add(1, kRelaxed);
        m_connection.dropped.fetch_add(1, kRelaxed);
    }
    void CountRefused() { m_connection.refused.fetch_add(1, kRelaxed); }
    void CountSourceFaults(uint32_t lying, uint32_t damaged)
    {
        m_lying.fetch_add(lying, kRelaxed);
        m_damaged.fetch_add(damaged, kRelaxed);
        m_connection.lying.fetch_add(lying, kRelaxed);
        m_connection.damaged.fetch_add(damaged, kRelaxed);
    }
    // --- channel thread ---
    void CountTranscodeSkipped()
    {
        ++m_connectionSkipped;
        m_transcodeSkipped.fetch_add(1, kRelaxed);
    }
    // True for the connection's first drop at intake, refusal and sound loss: the one told.
    bool FirstDrop() { return m_dropReported.exchange(1) == 0; }
    bool FirstRefusal() { return m_refusalReported.exchange(1) == 0; }
    bool FirstSoundLoss() { return m_soundLossReported.exchange(1) == 0; }
    // The connection's counts and reports start anew.
    void ResetConnection()
    {
        m_dropReported.store(0);
        m_soundLossReported.store(0);
        m_refusalReported.store(0);
        TakeConnectionCounts();
    }
    // The connection's counts, taken and started anew.
    TCONNECTION_COUNTS TakeConnectionCounts()
    {
        return {m_connection.refused.exchange(0), m_connection.dropped.exchange(0), m_connection.lying.exchange(0),
                m_connection.damaged.exchange(0), std::exchange(m_connectionSkipped, 0)};
    }

    // --- any thread: since the channel was made ---
    uint32_t VideoFramesIn() const { return m_videoFramesIn.load(kRelaxed); }
    uint32_t KeyFramesIn() const { return m_keyFramesIn.load(kRelaxed); }
    uint32_t Dropped() const { return m_dropped.load(kRelaxed); }
    uint32_t LyingLengths() const { return m_lying.load(kRelaxed); }
    uint32_t Damaged() const { return m_damaged.load(kRelaxed); }
    uint32_t TranscodeSkipped() const { return m_transcodeSkipped.load(kRelaxed); }

private:
    std::atomic<uint32_t> m_videoFramesIn{0}; // w: receive; r: receive (ReceiverSocket's picture watch)
    std::atomic<uint32_t> m_keyFramesIn{0};
    std::atomic<uint32_t> m_dropped{0};        // these three w: receive; r: any (GetDropCounts)
    std::atomic<uint32_t> m_lying{0};
    std::atomic<uint32_t> m_damaged{0};
    std::atomic<uint32_t> m_transcodeSkipped{0}; // w: channel; r: any
    // w: receive (count), OnDisconnect and the connects (take, reset) while no receive thread runs
    struct
    {
        std::atomic<uint32_t> refused{0}, dropped{0}, lying{0}, damaged{0};
    } m_connection;
    uint32_t m_connectionSkipped = 0; // the channel thread's (and OnDisconnect's)
    // w: receive (drop, refusal), channel (sound loss), the resets above; r: their writers
    std::atomic<int32_t> m_dropReported{0}, m_refusalReported{0}, m_soundLossReported{0};
};
