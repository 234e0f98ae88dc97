#include "notify/MailAlarmThread.h"

#include "core/AppState.h"
#include "core/EventLog.h"
#include "core/Messages.h"
#include "core/SettingsRecords.h"
#include "core/StationGlobals.h"
#include "core/TextField.h"
#include "core/WorkerThreadIds.h"
#include "notify/AlarmChannels.h"
#include "notify/AlarmPictureSets.h"
#include "notify/SendMail.h"
#include "platform/KernelObject.h"
#include "platform/LangStrings.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr UINT kMailSent = 392;
constexpr UINT kMailFailed = 393;
constexpr UINT kPictureLeftOut = 720;
constexpr UINT kMailDropped = 721;
// Mails whose pictures are all in may wait this many deep for a slow or dead mail server; a
// newer one then pushes the oldest out. Each of a mail's exchanges takes at most the SMTP
// exchange deadline.
constexpr size_t kOutboxMails = 16;
// At the station's end a mail under way has this long to be taken before it is cut; the cut
// mail's sender then has as long again to finish, or is left.
constexpr DWORD kExitGraceMs = 5000;

std::mutex g_folderLock;
std::string g_folder;

// The mails ready to go, handed from the collecting thread to the sender, oldest first. A mail
// server that stalls holds only the mail being sent: alarms go on being collected, each with its
// own pictures, while it waits.
class CMailOutbox
{
public:
    void Push(int channel, std::unique_ptr<CMailPictureSet> set)
    {
        int dropped = -1;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_mails.size() >= kOutboxMails) {
                dropped = m_mails.front().first;
                m_mails.pop_front();
            }
            m_mails.emplace_back(channel, std::move(set));
        }
        m_wake.notify_one();
        if (dropped >= 0)
            WriteEventLog(EVENTLOG_NETWORK, dropped + 1,
                          FormatLangString(kMailDropped, dropped + 1, static_cast<int>(kOutboxMails)));
    }
    // The next mail; false once the outbox is closed.
    bool Pop(int* channel, std::unique_ptr<CMailPictureSet>* set)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_wake.wait(lock, [this] { return m_closed || !m_mails.empty(); });
        if (m_closed)
            return false;
        *channel = m_mails.front().first;
        *set = std::move(m_mails.front().second);
        m_mails.pop_front();
        return true;
    }
    // Mails not yet begun are given up.
    void Close()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_closed = true;
            m_mails.clear();
        }
        m_wake.notify_all();
    }
    // Ends the mail under way at once, and any the sender would still begin.
    CMailStop& MailStop() { return m_stop; }

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::pair<int, std::unique_ptr<CMailPictureSet>>> m_mails;
    bool m_closed = false;
    CMailStop m_stop;
};

// The mail's own name for each picture: a name an earlier picture of the same mail has (two
// pictures in one second) gets "_2", "_3", ... before its extension.
std::vector<std::string> AttachmentNames(const CMailPictureSet& set, int count)
{
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        std::string unique = set.GetName(i);
        for (int n = 2; std::find(names.begin(), names.end(), unique) != names.end(); ++n)
            unique = NumberedPictureName(set.GetName(i), n);
        names.push_back(unique);
    }
    return names;
}

bool IsChannelBelowCount(int index)
{
    return index >= 0 && index < g_ChannelCount && index < MAX_CHANNELS;
}

// An e-mail picture count above the set's 10 slots counts as 10, so the mail still goes out.
int WantedPictures(BYTE pictureCount)
{
    return std::min<int>(pictureCount, kMailPictureSlots);
}

bool IsPrivateFolder(const std::string& path)
{
    struct stat st{};
    return !path.empty() && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
           (st.st_mode & 077) == 0;
}

// A name that stays inside the folder.
bool IsPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Creates the file only when nothing (not even a link) has that name yet: 0, or why not (errno).
int WriteNewFile(const std::string& path, const BYTE* data, int32_t length)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    size_t done = 0;
    const size_t total = length > 0 ? static_cast<size_t>(length) : 0;
    int error = 0;
    while (done < total) {
        const ssize_t n = write(fd, data + done, total - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        unlink(path.c_str());
    return error;
}

void OnMailAlarm(int index)
{
    if (!IsChannelBelowCount(index) || g_MailPictureSets[index].load() != nullptr)
        return;
    g_MailPictureSets[index].store(new CMailPictureSet(static_cast<BYTE>(index)));
    if (GetAlarmChannels().Exists(index) && EmailFtpConfigField(&TEMAILFTP_CONFIG::email_picnum) != 0)
        GetAlarmChannels().RequestAlarmPicture(index);
}

// Without a sender thread (it could not be started) each mail is sent here, as it is ready.
void OnAlarmTick(CMailOutbox* outbox)
{
    for (int c = 0; c < g_ChannelCount && c < MAX_CHANNELS; ++c) {
        CMailPictureSet* set = g_MailPictureSets[c].load();
        if (set == nullptr || !g_Running.load())
            continue;
        if (set->GetCount() < WantedPictures(EmailFtpConfigField(&TEMAILFTP_CONFIG::email_picnum))) {
            if (GetAlarmChannels().Exists(c))
                GetAlarmChannels().RequestAlarmPicture(c);
            continue;
        }
        // The set leaves the table whole: the channel's next alarm starts a mail of its own.
        std::unique_ptr<CMailPictureSet> ready;
        {
            CSingleLock lock(&g_MailPictureLock, TRUE);
            ready.reset(g_MailPictureSets[c].exchange(nullptr));
        }
        if (outbox != nullptr)
            outbox->Push(c, std::move(ready));
        else
            SendAlarmMail(c, ready.get());
    }
}

// The sender holds the outbox too: one left running at the end keeps what it uses.
DWORD MailSenderThreadProc(void* param)
{
    const std::unique_ptr<std::shared_ptr<CMailOutbox>> held(static_cast<std::shared_ptr<CMailOutbox>*>(param));
    CMailOutbox& outbox = **held;
    int channel = 0;
    std::unique_ptr<CMailPictureSet> set;
    while (outbox.Pop(&channel, &set))
        SendAlarmMail(channel, set.get(), &outbox.MailStop());
    return 0;
}

// The sender's end: a mail under way is given kExitGraceMs to be taken, then cut.
void EndMailSender(HANDLE sender, CMailOutbox& outbox)
{
    outbox.Close();
    if (WaitForSingleObject(sender, kExitGraceMs) != WAIT_OBJECT_0) {
        outbox.MailStop().Stop();
        if (WaitForSingleObject(sender, kExitGraceMs) != WAIT_OBJECT_0)
            WriteEventLog(EVENTLOG_NETWORK, 0,
                          "Send Mail, the mail sender did not end within " + std::to_string(2 * kExitGraceMs / 1000) +
                              " s of the station's end: left running");
    }
    CloseHandle(sender);
}

} // namespace

std::string GetAlarmMailFolder()
{
    std::lock_guard<std::mutex> lock(g_folderLock);
    if (IsPrivateFolder(g_folder))
        return g_folder;
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/halcyonwatch-mail-XXXXXX";
    std::vector<char> buffer(templ.begin(), templ.end());
    buffer.push_back('\0');
    g_folder = mkdtemp(buffer.data()) != nullptr ? std::string(buffer.data()) : std::string();
    return g_folder;
}

void RemoveAlarmMailFolder()
{
    std::lock_guard<std::mutex> lock(g_folderLock);
    if (!g_folder.empty())
        rmdir(g_folder.c_str());
    g_folder.clear();
}

void NotifyAlarmSenders(int channelIndex)
{
    if (!IsChannelBelowCount(channelIndex))
        return;
    if (EmailFtpConfigField(&TEMAILFTP_CONFIG::email_enable))
        PostThreadMessage(g_MailThreadId.load(), UM_MAIL_ALARM, static_cast<WPARAM>(channelIndex), 0);
    if (EmailFtpConfigField(&TEMAILFTP_CONFIG::ftp_enable))
        PostThreadMessage(g_FtpThreadId.load(), UM_FTP_ALARM, static_cast<WPARAM>(channelIndex), 0);
}

void StoreAlarmPicture(int channelIndex, const BYTE* jpeg, int32_t length, const char* name)
{
    if (!IsChannelBelowCount(channelIndex))
        return;
    if (EmailFtpConfigField(&TEMAILFTP_CONFIG::email_enable)) {
        CSingleLock lock(&g_MailPictureLock, TRUE);
        if (CMailPictureSet* set = g_MailPictureSets[channelIndex].load())
            set->Add(jpeg, length, name);
    }
    if (EmailFtpConfigField(&TEMAILFTP_CONFIG::ftp_enable)) {
        CSingleLock lock(&g_FtpPictureLock, TRUE);
        if (CFtpPictureSet* set = g_FtpPictureSets[channelIndex].load())
            set->Add(jpeg, length, name);
    }
}

int SendAlarmMail(int channelIndex, CMailPictureSet* set, CMailStop* stop)
{
    if (set == nullptr)
        return 0;
    // One version of the server, account and message settings for the whole mail.
    const TEMAILFTP_CONFIG config = EmailFtpConfigCopy();
    TMAIL_REQUEST request;
    request.server = std::string(FieldText(config.smtp_server));
    request.port = config.smtp_port;
    request.secure = config.smtp_ssl;
    if (config.smtp_login) {
        request.user = std::string(FieldText(config.smtp_user));
        request.password = std::string(FieldText(config.smtp_passwd));
    }
    request.sender = std::string(FieldText(config.email_from));
    request.recipient = std::string(FieldText(config.email_to));
    char subject[256];
    snprintf(subject, sizeof subject, "CH%02d %s", channelIndex + 1, std::string(FieldText(config.email_subject)).c_str());
    request.subject = subject;
    request.body = std::string(FieldText(config.email_body));

    const int pictures = std::min(WantedPictures(config.email_picnum), set->GetCount());
    const std::string folder = pictures > 0 ? GetAlarmMailFolder() : std::string();
    const std::vector<std::string> names = AttachmentNames(*set, pictures);
    std::vector<std::string> made;
    for (int i = 0; i < pictures; ++i) {
        // A picture whose file cannot be made as new is left out, and said so; the mail still goes.
        const int error = folder.empty()                 ? ENOENT
                          : !IsPlainFileName(names[i]) ? EINVAL
                                                         : WriteNewFile(folder + "/" + names[i], set->GetData(i),
                                                                        set->GetLength(i));
        if (error == 0)
            made.push_back(folder + "/" + names[i]);
        else
            WriteEventLog(EVENTLOG_NETWORK, channelIndex + 1,
                          FormatLangString(kPictureLeftOut, channelIndex + 1, names[i], std::strerror(error)));
    }
    for (size_t i = 0; i < made.size(); ++i)
        request.attachments[i] = made[i];
    request.attachmentCount = static_cast<uint8_t>(made.size());

    const int sent = SendMail(request, stop);
    for (const std::string& path : made)
        unlink(path.c_str());

    if (sent)
        WriteEventLog(EVENTLOG_NETWORK, channelIndex + 1, FormatLangString(kMailSent, channelIndex + 1));
    else
        WriteEventLog(EVENTLOG_NETWORK, channelIndex + 1,
                      FormatLangString(kMailFailed, channelIndex + 1, GetSendMailStatus()));
    return 1;
}

DWORD MailAlarmThreadProc(void*)
{
    for (auto& entry : g_MailPictureSets)
        entry.store(nullptr);
    const auto outbox = std::make_shared<CMailOutbox>();
    DWORD senderId = 0;
    auto* held = new std::shared_ptr<CMailOutbox>(outbox);
    HANDLE sender = CreateThread(nullptr, 0, MailSenderThreadProc, held, 0, &senderId);
    if (sender == nullptr)
        delete held;
    MSG msg{};
    while (g_Running.load() && GetMessage(&msg, nullptr, 0, 0)) {
        if (msg.message == UM_MAIL_ALARM)
            OnMailAlarm(static_cast<int>(msg.wParam));
        else if (msg.message == UM_ALARM_TICK)
            OnAlarmTick(sender != nullptr ? outbox.get() : nullptr);
    }
    // The ones not begun are given up; a mail under way ends within the exit's grace.
    if (sender != nullptr)
        EndMailSender(sender, *outbox);
    else
        outbox->Close();
    {
        CSingleLock lock(&g_MailPictureLock, TRUE);
        for (auto& entry : g_MailPictureSets)
            delete entry.exchange(nullptr);
    }
    RemoveAlarmMailFolder();
    return 0;
}
