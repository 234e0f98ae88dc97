// The FTP upload thread: while a channel is in alarm or inside its snapshot schedule window it
// asks the channel for pictures (a ring of three) and uploads one every few seconds over one FTP
// session that all channels share.
#pragma once

#include "notify/FtpClient.h"
#include "platform/WinTypes.h"

#include <string>

class CFtpPictureSet;

// Starts or refreshes the uploads of a channel (UM_FTP_ALARM to the FTP thread) when FTP is on.
// Any thread.
void NotifyFtpUploader(int channelIndex);
// The thread; the parameter is not used. Ends when the running flag is clear (a posted
// UM_QUIT_THREAD only wakes it).
DWORD FtpUploadThreadProc(void* param);

// The ring's next picture under the FTP picture lock (see CFtpPictureSet::TakeNext).
int32_t TakeFtpPicture(CFtpPictureSet* set, const BYTE** data, std::string* name);
int ReleaseFtpPicture(CFtpPictureSet* set, const BYTE* data);
// The session from the settings, its outcome logged; null when it could not be opened.
TFTP_SESSION* OpenAlarmFtpSession();
// Uploads one picture of the channel under its remote name, the outcome logged: 1 when uploaded.
int UploadAlarmPicture(TFTP_SESSION* session, int channelIndex, const BYTE* data, int32_t length, const char* name);
// The remote name: from the ftp_name pattern ("pic.jpg" -> "pic03.jpg" for the third channel),
// or without a pattern the picture's own name (its last 29 characters when it is longer).
std::string FtpRemoteName(const char* pattern, int channelIndex, const char* pictureName);
