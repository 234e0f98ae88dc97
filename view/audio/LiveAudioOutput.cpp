/*
 * Owns the one live player and pairs it with the live ring. Opening makes the ring, sets its
 * format and then starts a player; a format change replaces only the player, and closing undoes
 * both. Whether the ring has a format tells if an output is open, even when its player failed to
 * start.
 */
#include "view/audio/LiveAudioOutput.h"

#include "core/EventLog.h"
#include "core/LiveAudioRing.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"
#include "view/audio/DSoundPlayer.h"

#include <mutex>

namespace {

constexpr UINT kAudioOpenFailedText = 347;
constexpr int kAudioBits = 16;
constexpr DWORD kPlayerClosePause = 300;

// Keeps open, re-open and close whole against each other; the audio paths never take it.
std::mutex g_outputControlLock;
CDSoundPlayer* g_AudioPlayer = nullptr;

// Returns the player even when its device failed, so the caller owns it either way.
CDSoundPlayer* OpenPlayer(int sampleRate, int channels)
{
    auto* player = new CDSoundPlayer;
    if (!player->Open(channels, sampleRate, kAudioBits))
        WriteEventLog(EVENTLOG_SYSTEM, 0, FormatLangString(kAudioOpenFailedText, sampleRate, channels));
    return player;
}

void ClosePlayer()
{
    if (g_AudioPlayer == nullptr)
        return;
    g_AudioPlayer->Close();
    Sleep(kPlayerClosePause);
    delete g_AudioPlayer;
    g_AudioPlayer = nullptr;
}

BOOL ReopenLocked(int sampleRate, int channels)
{
    int32_t openRate = 0;
    int openChannels = 0;
    if (!GetLiveAudioFormat(&openRate, &openChannels))
        return TRUE;
    if (openRate == sampleRate && openChannels == channels)
        return TRUE;
    // The old player stops before the format changes, so it never plays data of the new format at
    // the old rate.
    ClosePlayer();
    SetLiveAudioFormat(sampleRate, channels);
    g_AudioPlayer = OpenPlayer(sampleRate, channels);
    return TRUE;
}

} // namespace

BOOL OpenAudioOutput(int sampleRate, int channels)
{
    std::lock_guard<std::mutex> control(g_outputControlLock);
    int32_t openRate = 0;
    int openChannels = 0;
    if (GetLiveAudioFormat(&openRate, &openChannels))
        return ReopenLocked(sampleRate, channels);
    // The ring must be ready first, as the player's callback reads it once the device runs.
    CreateLiveAudioRing();
    SetLiveAudioFormat(sampleRate, channels);
    g_AudioPlayer = OpenPlayer(sampleRate, channels);
    return TRUE;
}

BOOL ReopenAudioOutput(int sampleRate, int channels)
{
    std::lock_guard<std::mutex> control(g_outputControlLock);
    return ReopenLocked(sampleRate, channels);
}

BOOL CloseAudioOutput()
{
    std::lock_guard<std::mutex> control(g_outputControlLock);
    // The reverse order of opening: no callback may be left when the ring goes.
    ClosePlayer();
    DeleteLiveAudioRing();
    return TRUE;
}

CDSoundPlayer* GetAudioOutputPlayer()
{
    std::lock_guard<std::mutex> control(g_outputControlLock);
    // The lock covers only the reading: a later re-open or close deletes this player.
    return g_AudioPlayer;
}
