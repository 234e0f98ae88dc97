// The alarm pictures a channel hands over, per channel: the pictures waiting for one alarm mail
// (up to 10) and the ring of three waiting for FTP upload.
//
// A mail set is created and destroyed by the e-mail thread only, an FTP set by the FTP thread
// only; the channel threads add pictures to them under the set kind's lock. The table entries are
// atomic because a set's owner publishes it without the lock while channel threads look it up.
#pragma once

#include "core/SettingsRecords.h" // MAX_CHANNELS
#include "platform/Sync.h"
#include "platform/WinTypes.h"

#include <atomic>
#include <cstdint>
#include <string>

constexpr int kMailPictureSlots = 10;
constexpr int kFtpPictureSlots = 3;

class CMailPictureSet
{
public:
    explicit CMailPictureSet(BYTE channel);
    ~CMailPictureSet();
    CMailPictureSet(const CMailPictureSet&) = delete;
    CMailPictureSet& operator=(const CMailPictureSet&) = delete;

    // Copies the picture into the next free slot: 1, or 0 when all 10 are taken. Called under
    // g_MailPictureLock.
    int Add(const BYTE* data, int32_t length, const char* name);
    // Slots below the count are filled and stay unchanged until the set is destroyed, so the
    // owner reads them without the lock.
    int GetCount() const { return m_count.load(std::memory_order_acquire); }
    const std::string& GetName(int slot) const { return m_names[slot]; }
    const BYTE* GetData(int slot) const { return m_data[slot]; }
    int32_t GetLength(int slot) const { return m_lengths[slot]; }

private:
    BYTE m_channel;
    std::string m_names[kMailPictureSlots];
    BYTE* m_data[kMailPictureSlots] = {};
    int32_t m_lengths[kMailPictureSlots] = {};
    std::atomic<BYTE> m_count{0};
};

class CFtpPictureSet
{
public:
    explicit CFtpPictureSet(BYTE channel);
    ~CFtpPictureSet();
    CFtpPictureSet(const CFtpPictureSet&) = delete;
    CFtpPictureSet& operator=(const CFtpPictureSet&) = delete;

    // Copies the picture into the first free slot and returns the copy; null when all 3 are
    // taken (the picture is dropped). Under g_FtpPictureLock.
    const BYTE* Add(const BYTE* data, int32_t length, const char* name);
    // Occupied slots (0-3); the FTP thread reads it without the lock.
    int GetCount() const;
    // The picture that has waited longest, in the order the pictures were taken whatever slot
    // each went to: its data, name and length (0 when the ring is empty). It stays in its slot
    // until Release; one taken and not released (its upload failed) comes again only after every
    // picture not yet taken. Under g_FtpPictureLock.
    int32_t TakeNext(const BYTE** data, std::string* name);
    // Frees the slot holding exactly this buffer: 1, or 0 when no slot holds it.
    int Release(const BYTE* data);

    // Counted by the FTP thread alone.
    int32_t m_tickCounter = 0;

private:
    BYTE m_channel;
    std::string m_names[kFtpPictureSlots];
    std::atomic<BYTE*> m_data[kFtpPictureSlots] = {};
    int32_t m_lengths[kFtpPictureSlots] = {};
    // Each slot's place in the line: not taken before taken, then lower first.
    uint64_t m_turn[kFtpPictureSlots] = {};
    bool m_taken[kFtpPictureSlots] = {};
    uint64_t m_nextTurn = 0;
};

// A picture name told apart from an earlier one of the same name (two pictures in one second):
// "<stem>_<n><extension>".
std::string NumberedPictureName(const std::string& name, int n);

extern std::atomic<CMailPictureSet*> g_MailPictureSets[MAX_CHANNELS];
extern std::atomic<CFtpPictureSet*> g_FtpPictureSets[MAX_CHANNELS];
extern CMutex g_MailPictureLock;
extern CMutex g_FtpPictureLock;
