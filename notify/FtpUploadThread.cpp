/*
 * Runs the thread that turns alarm messages and timer ticks into picture uploads. An alarm creates
 * a channel's picture set or restarts the count of an existing one; each tick then asks for
 * pictures, uploads what is due and deletes a set that neither motion nor the schedule holds.
 * Other threads fill the sets, so taking, releasing and deleting happen under g_FtpPictureLock.
 * The session is opened on demand, used by this thread's uploader alone, and closed when an upload
 * fails or a tick finds no set.
 */
#include "notify/FtpUploadThread.h"

#include "core/AppState.h"
#include "core/EventLog.h"
#include "core/Messages.h"
#include "core/SettingsRecords.h"
#include "core/StationGlobals.h"
#include "core/TextField.h"
#include "core/TickState.h"
#include "core/WorkerThreadIds.h"
#include "notify/AlarmChannels.h"
#include "notify/AlarmPictureSets.h"
#include "platform/LangStrings.h"
#include "platform/Threads.h"

#include <cstdio>

namespace {

constexpr UINT kUploadStarted = 385;
constexpr UINT kAlarmUploadFailed = 386;
constexpr UINT kUploadEnded = 387;
constexpr UINT kScheduledUploadFailed = 388;
constexpr UINT kSessionClosed = 389;
constexpr UINT kSessionFailed = 390;
constexpr UINT kSessionOpened = 391;
constexpr UINT kPictureUploaded = 394;
constexpr UINT kPictureFailed = 395;

bool IsChannelBelowCount(int index)
{
    return index >= 0 && index < g_ChannelCount && index < MAX_CHANNELS;
}

void DestroyFtpSet(int index)
{
    // StoreAlarmPicture loads the pointer and adds to the set under this same lock, so the set
    // cannot be deleted in the middle of an Add.
    CSingleLock lock(&g_FtpPictureLock, TRUE);
    delete g_FtpPictureSets[index].exchange(nullptr);
}

class CFtpUploader
{
public:
    ~CFtpUploader()
    {
        CSingleLock lock(&g_FtpPictureLock, TRUE);
        for (auto& entry : g_FtpPictureSets)
            delete entry.exchange(nullptr);
        // Released first, so that closing the connection does not hold up threads storing
        // pictures.
        lock.Unlock();
        FtpClose(m_session);
    }

    void OnFtpAlarm(int c)
    {
        if (!IsChannelBelowCount(c))
            return;
        IAlarmChannels& channels = GetAlarmChannels();
        if (CFtpPictureSet* set = g_FtpPictureSets[c].load()) {
            // UploadNext runs only at count 0, so a renewed alarm makes the next tick upload
            // without waiting out the period.
            set->m_tickCounter = 0;
            if (channels.Exists(c))
                channels.RequestAlarmPicture(c);
            return;
        }
        // The set must be in the table before a picture is requested: StoreAlarmPicture drops a
        // picture whose channel has no set.
        g_FtpPictureSets[c].store(new CFtpPictureSet(static_cast<BYTE>(c)));
        if (m_session == nullptr)
            m_session = OpenAlarmFtpSession();
        if (channels.Exists(c))
            channels.RequestAlarmPicture(c);
        WriteEventLog(EVENTLOG_NETWORK, 0, FormatLangString(kUploadStarted, c + 1));
    }

    void OnAlarmTick()
    {
        // Never below 0: a tick posted by someone other than the 33 ms tick was not counted.
        DWORD pending = g_FtpTickPending.load();
        // A failed exchange reloads pending, so the loop retries with the current count and stops
        // at 0.
        while (pending > 0 && !g_FtpTickPending.compare_exchange_weak(pending, pending - 1)) {
        }
        IAlarmChannels& channels = GetAlarmChannels();
        bool anySet = false;
        for (int c = 0; c < g_ChannelCount && c < MAX_CHANNELS; ++c) {
            CFtpPictureSet* set = g_FtpPictureSets[c].load();
            if (set == nullptr || !g_Running.load())
                continue;
            anySet = true;
            int period = 0;
            bool alarm = false;
            // Motion is asked first, so a channel with both motion and an active schedule uploads
            // at ftp_gap.
            if (channels.IsMotionActive(c)) {
                alarm = true;
                period = EmailFtpConfigField(&TEMAILFTP_CONFIG::ftp_gap);
            } else if (channels.IsSnapshotScheduleActive(c)) {
                period = channels.GetSnapshotGap(c);
            } else {
                DestroyFtpSet(c);
                WriteEventLog(EVENTLOG_NETWORK, 0, FormatLangString(kUploadEnded, c + 1));
                continue;
            }
            // If this fails, UploadAlarmPicture returns 0 for the null session; the picture stays
            // in its slot and a later tick tries to connect again.
            if (m_session == nullptr)
                m_session = OpenAlarmFtpSession();
            // Asked on the ticks between uploads too, so that a picture can be waiting when the
            // count returns to 0.
            if (set->GetCount() < 2)
                channels.RequestAlarmPicture(c);
            // Leaving the loop here keeps the count at 0, so this channel is due again on the next
            // tick.
            if (set->m_tickCounter == 0 && !UploadNext(set, c, alarm))
                break;
            // With a period of 3 the count goes 0, 1, 2 and back to 0, so every third tick
            // uploads; a period of 0 or 1 uploads on each tick.
            if (++set->m_tickCounter >= period)
                set->m_tickCounter = 0;
        }
        // A set destroyed in this tick has already counted, so the session closes one tick after
        // the last set goes.
        if (!anySet && m_session != nullptr) {
            FtpClose(m_session);
            m_session = nullptr;
            WriteEventLog(EVENTLOG_NETWORK, 0, LoadLangString(kSessionClosed));
        }
    }

private:
    // False when the upload failed: the session is closed and the tick ends; the picture stays
    // in its slot for a later turn.
    bool UploadNext(CFtpPictureSet* set, int c, bool alarm)
    {
        const BYTE* data = nullptr;
        std::string name;
        const int32_t length = TakeFtpPicture(set, &data, &name);
        // No picture ready is not a failure: the session stays open and the other channels get
        // their turn.
        if (length <= 0 || data == nullptr)
            return true;
        // Two pictures of one second share their name: the later one must not replace the
        // earlier one on the server.
        const bool repeated = name == m_lastName[c];
        // The first repeat finds m_repeats at 0 and gets number 2, the next finds 1 and gets 3.
        const std::string uploadName = repeated ? NumberedPictureName(name, m_repeats[c] + 2) : name;
        if (!UploadAlarmPicture(m_session, c, data, length, uploadName.c_str())) {
            FtpClose(m_session);
            m_session = nullptr;
            WriteEventLog(EVENTLOG_NETWORK, 0, LoadLangString(alarm ? kAlarmUploadFailed : kScheduledUploadFailed));
            return false;
        }
        // Updated only after success, so a retried picture gets the same number again. The name is
        // kept without its number, or the next repeat would not compare equal.
        m_repeats[c] = repeated ? m_repeats[c] + 1 : 0;
        m_lastName[c] = name;
        ReleaseFtpPicture(set, data);
        return true;
    }

    TFTP_SESSION* m_session = nullptr;
    // Per channel, the name of the last picture uploaded and how often it came again since.
    std::string m_lastName[MAX_CHANNELS];
    int m_repeats[MAX_CHANNELS] = {};
};

} // namespace

void NotifyFtpUploader(int channelIndex)
{
    if (IsChannelBelowCount(channelIndex) && EmailFtpConfigField(&TEMAILFTP_CONFIG::ftp_enable))
        PostThreadMessage(g_FtpThreadId.load(), UM_FTP_ALARM, static_cast<WPARAM>(channelIndex), 0);
}

int32_t TakeFtpPicture(CFtpPictureSet* set, const BYTE** data, std::string* name)
{
    // Held only while the picture is taken, not during the upload that follows.
    CSingleLock lock(&g_FtpPictureLock, TRUE);
    return set->TakeNext(data, name);
}

int ReleaseFtpPicture(CFtpPictureSet* set, const BYTE* data)
{
    CSingleLock lock(&g_FtpPictureLock, TRUE);
    return set->Release(data);
}

TFTP_SESSION* OpenAlarmFtpSession()
{
    // One version of the server, account and proxy settings for the session.
    const TEMAILFTP_CONFIG config = EmailFtpConfigCopy();
    // The temporary strings live until FtpConnect returns, which keeps their c_str() pointers
    // valid for the whole call.
    TFTP_SESSION* session = FtpConnect(std::string(FieldText(config.ftp_server)).c_str(), config.ftp_port,
                                       std::string(FieldText(config.ftp_user)).c_str(),
                                       std::string(FieldText(config.ftp_passwd)).c_str(),
                                       std::string(FieldText(config.ftp_dir)).c_str(), config.ftp_proxymode,
                                       std::string(FieldText(config.ftp_proxysrv)).c_str());
    if (session == nullptr)
        return nullptr;
    if (session->connected) {
        WriteEventLog(EVENTLOG_NETWORK, 0, LoadLangString(kSessionOpened));
        return session;
    }
    // The status text lives in the session record, so it is copied into the log before FtpClose
    // frees it.
    WriteEventLog(EVENTLOG_NETWORK, 0, FormatLangString(kSessionFailed, std::string(session->status)));
    FtpClose(session);
    return nullptr;
}

std::string FtpRemoteName(const char* pattern, int channelIndex, const char* pictureName)
{
    std::string text = pattern != nullptr ? std::string(pattern).substr(0, 32) : std::string();
    const std::string picture = pictureName != nullptr ? pictureName : "";
    if (text.empty())
        return picture.size() >= 30 ? picture.substr(picture.size() - 29) : picture;
    // Cut at the first dot, and the extension is always ".jpg": "a.b.png" for channel index 2
    // becomes "a03.jpg". The picture's own name plays no part once there is a pattern.
    const size_t dot = text.find('.');
    if (dot != std::string::npos)
        text.resize(dot);
    char number[12];
    // Two digits are a minimum: index 99 gives "100".
    snprintf(number, sizeof number, "%02d", channelIndex + 1);
    return text + number + ".jpg";
}

int UploadAlarmPicture(TFTP_SESSION* session, int channelIndex, const BYTE* data, int32_t length, const char* name)
{
    if (session == nullptr)
        return 0;
    // Read anew for each picture, so a changed name pattern applies to the next upload, while
    // server settings wait for the next session.
    const TEMAILFTP_CONFIG config = EmailFtpConfigCopy();
    const std::string remote = FtpRemoteName(std::string(FieldText(config.ftp_name)).c_str(), channelIndex, name);
    const int ok = FtpUploadBuffer(session, data, length, remote.c_str());
    WriteEventLog(EVENTLOG_NETWORK, channelIndex + 1,
                  FormatLangString(ok ? kPictureUploaded : kPictureFailed, channelIndex + 1, name != nullptr ? name : ""));
    return ok;
}

DWORD FtpUploadThreadProc(void*)
{
    for (auto& entry : g_FtpPictureSets)
        entry.store(nullptr);
    // Local to the thread, so its destructor deletes the remaining sets and closes the session
    // when the loop ends.
    CFtpUploader uploader;
    MSG msg{};
    while (g_Running.load() && GetMessage(&msg, nullptr, 0, 0)) {
        if (msg.message == UM_FTP_ALARM)
            uploader.OnFtpAlarm(static_cast<int>(msg.wParam));
        else if (msg.message == UM_ALARM_TICK)
            uploader.OnAlarmTick();
    }
    return 0;
}
