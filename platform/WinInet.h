// The FTP part of the Windows internet library the uploads were written against, on libcurl.
//
// One connection handle is one libcurl easy handle with its own connection cache, so the login
// and the folder change happen once (at InternetConnect and FtpSetCurrentDirectory) and every
// upload after them runs over the same control connection. An opened file is an upload that has
// started (the server accepted the STOR); each InternetWriteFile hands its bytes to the running
// upload before it returns, and closing the handle completes the file. Transfers are binary.
// A proxy is an HTTP proxy reached with CONNECT (the tunnel carries the control and the passive
// data connections), so it must allow CONNECT to the server's port and to its passive ports.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>

struct CInternetHandle;
using HINTERNET = CInternetHandle*;

constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;
constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
constexpr DWORD INTERNET_OPTION_SEND_TIMEOUT = 5;
constexpr DWORD INTERNET_SERVICE_FTP = 1;
constexpr DWORD INTERNET_FLAG_PASSIVE = 0x08000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FTP_TRANSFER_TYPE_BINARY = 2;

// A session root: the agent name and, for INTERNET_OPEN_TYPE_PROXY, the proxy ("host:port",
// "http://host:port" or a list entry "ftp=host:port"). Null when libcurl cannot be set up.
HINTERNET InternetOpen(const char* agent, DWORD accessType, const char* proxy, const char* proxyBypass, DWORD flags);
// The connect and send time-outs (ms, a DWORD in the buffer) on a session root or a connection.
BOOL InternetSetOption(HINTERNET handle, DWORD option, const void* buffer, DWORD length);
// What closing the handles from another thread does on Windows: once `cancelled` answers true,
// every call on the root's connections ends within about 50 ms with a failure, and ending a
// connection says nothing more to its server (no QUIT waited for); its sockets are shut down.
// For connections made after the call; asked on the thread that makes the calls.
BOOL InternetSetCancelCheck(HINTERNET internet, bool (*cancelled)());
// Connects to the FTP server and logs in (anonymously when user is null or empty). Null when the
// server cannot be reached or refuses the login, or for a server text that is no host name.
HINTERNET InternetConnect(HINTERNET internet, const char* server, WORD port, const char* user,
                          const char* password, DWORD service, DWORD flags, uintptr_t context);
// Changes to the folder ("" stays where the login put us; "/" starts from the root; "\" counts
// as "/"). FALSE when the server refuses it.
BOOL FtpSetCurrentDirectory(HINTERNET connection, const char* directory);
// Starts a binary upload of the named file in the current folder (the name is sent as given,
// blanks included). Null when the server refuses it.
HINTERNET FtpOpenFile(HINTERNET connection, const char* fileName, DWORD access, DWORD flags, uintptr_t context);
// Hands count bytes to the upload; *written is count on success, else 0.
BOOL InternetWriteFile(HINTERNET file, const void* buffer, DWORD count, DWORD* written);
// Closes any handle: a file completes its upload (FALSE when the server did not take it whole),
// a connection ends its session, a root is freed. A connection's open file is closed first.
BOOL InternetCloseHandle(HINTERNET handle);
// Ends an upload without completing the remote file, then frees the file handle.
BOOL FtpAbortFile(HINTERNET file);
