// The alarm mail: on a channel's alarm the e-mail thread collects that channel's alarm pictures,
// about one a second, and mails them when enough are there. The channels reach it through
// NotifyAlarmSenders and StoreAlarmPicture (also the FTP side's entries).
#pragma once

#include "platform/WinTypes.h"

#include <string>

class CMailPictureSet;
class CMailStop;

// A motion alarm of the channel started: UM_MAIL_ALARM to the e-mail thread when mail is on, then
// UM_FTP_ALARM to the FTP thread when FTP is on. Any thread.
void NotifyAlarmSenders(int channelIndex);
// One alarm picture of the channel, copied into its mail set and FTP set where they exist. The
// caller keeps its buffer. Any thread.
void StoreAlarmPicture(int channelIndex, const BYTE* jpeg, int32_t length, const char* name);

// The e-mail thread; the parameter is not used. Ends when the running flag is clear (a posted
// UM_QUIT_THREAD only wakes it): the mails not begun are given up, a mail under way has 5 s to be
// taken and is then cut, so the thread ends within about 10 s whatever the server does.
DWORD MailAlarmThreadProc(void* param);
// Mails one set's pictures (e-mail thread only): 0 for a null set, else 1 (also when the mail
// failed; the outcome is logged). `stop` ends the mail at once from another thread.
int SendAlarmMail(int channelIndex, CMailPictureSet* set, CMailStop* stop = nullptr);

// The private folder (0700) the attachments are written to for the time of one mail, made on
// first use under $TMPDIR (or /tmp) and made again when it has gone. Tests read its name.
std::string GetAlarmMailFolder();
// Removes the folder (the e-mail thread does on its way out).
void RemoveAlarmMailFolder();
