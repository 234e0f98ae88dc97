// A thin FTP session: connect (optionally through a proxy, passive or active), change to the
// upload folder once, then upload files or memory buffers in binary mode, 4096 bytes at a time.
// Used by the FTP upload thread and by the settings dialog's test upload; any thread, one thread
// per session at a time.
#pragma once

#include "platform/WinInet.h"
#include "platform/WinTypes.h"

constexpr int kFtpStatusSize = 120;
constexpr int32_t kFtpBlockSize = 4096;

struct TFTP_SESSION
{
    int32_t connected = 0; // the server took the login and the folder change
    HINTERNET internet = nullptr;
    HINTERNET connection = nullptr;
    char status[kFtpStatusSize] = {}; // empty on success, else why not
};

// Null only when the record cannot be made. Read `connected` and, when 0, `status`; FtpClose
// the session either way. An empty user logs in anonymously; an empty proxy connects directly.
TFTP_SESSION* FtpConnect(const char* server, WORD port, const char* user, const char* password,
                         const char* folder, int passive, const char* proxy);
// 0 for null, else 1 after closing the connection and freeing the record.
int FtpClose(TFTP_SESSION* session);
// 1 when the whole file or buffer reached the server under remoteName, else 0 (also for a missing
// or unconnected session, an empty file or buffer, and an upload cut short because the station
// is closing: the remote file is then abandoned, not completed).
int FtpUploadFile(TFTP_SESSION* session, const char* localPath, const char* remoteName);
int FtpUploadBuffer(TFTP_SESSION* session, const BYTE* data, int32_t length, const char* remoteName);
