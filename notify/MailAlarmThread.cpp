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
#include "platform/LangStrings.h"
#include "platform/Threads.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr UINT kMailSent = 392;
constexpr UINT kMailFailed = 393;

std::mutex g_folderLock;
std::string g_folder;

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

// Creates the file only when nothing (not even a link) has that name yet.
bool WriteNewFile(const std::string& path, const BYTE* data, int32_t length)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    size_t done = 0;
    const size_t total = length > 0 ? static_cast<size_t>(length) : 0;
    while (done < total) {
        const ssize_t n = write(fd, data + done, total - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    const bool ok = close(fd) == 0 && done == total;
    if (!ok)
        unlink(path.c_str());
    return ok;
}

void DestroyMailSet(int index)
{
    CSingleLock lock(&g_MailPictureLock, TRUE);
    delete g_MailPictureSets[index].exchange(nullptr);
}

void OnMailAlarm(int index)
{
    if (!IsChannelBelowCount(index) || g_MailPictureSets[index].load() != nullptr)
        return;
    g_MailPictureSets[index].store(new CMailPictureSet(static_cast<BYTE>(index)));
    if (GetAlarmChannels().Exists(index) && EmailFtpConfigField(&TEMAILFTP_CONFIG::email_picnum) != 0)
        GetAlarmChannels().RequestAlarmPicture(index);
}

void OnAlarmTick()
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
        SendAlarmMail(c, set);
        DestroyMailSet(c);
    }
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

int SendAlarmMail(int channelIndex, CMailPictureSet* set)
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
    std::vector<std::string> made;
    for (int i = 0; i < pictures && !folder.empty(); ++i) {
        // A picture whose file cannot be made as new is left out; the mail still goes.
        if (!IsPlainFileName(set->GetName(i)))
            continue;
        const std::string path = folder + "/" + set->GetName(i);
        if (WriteNewFile(path, set->GetData(i), set->GetLength(i)))
            made.push_back(path);
    }
    for (size_t i = 0; i < made.size(); ++i)
        request.attachments[i] = made[i];
    request.attachmentCount = static_cast<uint8_t>(made.size());

    const int sent = SendMail(request);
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
    MSG msg{};
    while (g_Running.load() && GetMessage(&msg, nullptr, 0, 0)) {
        if (msg.message == UM_MAIL_ALARM)
            OnMailAlarm(static_cast<int>(msg.wParam));
        else if (msg.message == UM_ALARM_TICK)
            OnAlarmTick();
    }
    {
        CSingleLock lock(&g_MailPictureLock, TRUE);
        for (auto& entry : g_MailPictureSets)
            delete entry.exchange(nullptr);
    }
    RemoveAlarmMailFolder();
    return 0;
}
