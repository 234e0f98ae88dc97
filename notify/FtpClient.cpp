/*
 * Uploads pictures and files over FTP through a session that the caller opens with FtpConnect,
 * uses for any number of uploads and gives back with FtpClose. A failed connection still yields a
 * session, with connected not set by FtpConnect and the reason in its status text. Both upload
 * functions check the session and then share UploadBlocks, differing only in where the next block
 * comes from.
 */
#include "notify/FtpClient.h"

#include "core/AppState.h"
#include "platform/LangStrings.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>

namespace {

constexpr UINT kFolderFailed = 476;
constexpr UINT kServerFailed = 477;
constexpr UINT kOpenFailed = 478;
constexpr DWORD kTimeoutMs = 3500;

void SetStatus(TFTP_SESSION* session, const std::string& text)
{
    // The text goes through "%s" so that a percent sign in a server or folder name is not read as
    // a format; a longer text is cut to the field.
    snprintf(session->status, sizeof session->status, "%s", text.c_str());
}

// Writes the blocks that `next` fills: 1 when all went out, 0 on a failure or when the running
// flag cleared on the way (the remote file is then abandoned).
template <class NextBlock> int UploadBlocks(TFTP_SESSION* session, const char* remoteName, int32_t length, NextBlock next)
{
    HINTERNET file = FtpOpenFile(session->connection, remoteName, GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0);
    if (file == nullptr)
        return 0;
    // Scratch space for sources that must read their data first. A source already in memory
    // returns its own pointer and leaves this unused.
    BYTE block[kFtpBlockSize];
    for (int32_t done = 0; done < length;) {
        // Tested before each block, so shutdown does not have to wait for the rest of a long file.
        if (!g_Running.load()) {
            FtpAbortFile(file);
            return 0;
        }
        // The last block is only as long as what remains.
        const int32_t size = length - done < kFtpBlockSize ? length - done : kFtpBlockSize;
        const BYTE* bytes = next(block, done, size);
        DWORD written = 0;
        if (bytes == nullptr || !InternetWriteFile(file, bytes, static_cast<DWORD>(size), &written) ||
            written != static_cast<DWORD>(size)) {
            FtpAbortFile(file);
            return 0;
        }
        done += size;
    }
    // The close result decides too: an upload whose blocks all went out still counts as failed
    // when closing the remote file fails.
    return InternetCloseHandle(file) ? 1 : 0;
}

bool IsUsable(const TFTP_SESSION* session)
{
    return session != nullptr && session->connected && session->connection != nullptr;
}

} // namespace

TFTP_SESSION* FtpConnect(const char* server, WORD port, const char* user, const char* password,
                         const char* folder, int passive, const char* proxy)
{
    // Null is returned only when this allocation fails. In every other case the caller owns the
    // session, must look at connected, and must hand it to FtpClose even after a failure.
    auto* session = new (std::nothrow) TFTP_SESSION;
    if (session == nullptr)
        return nullptr;
    const bool viaProxy = proxy != nullptr && *proxy != '\0';
    session->internet = InternetOpen("Halcyonwatch", viaProxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT,
                                     viaProxy ? proxy : nullptr, nullptr, 0);
    if (session->internet == nullptr) {
        SetStatus(session, LoadLangString(kOpenFailed));
        return session;
    }
    DWORD timeout = kTimeoutMs;
    // The connect time-out has to be set before InternetConnect, which does the connecting; the
    // send time-out is set on the connection once that exists.
    InternetSetOption(session->internet, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof timeout);
    // The station's end abandons an upload at once, whatever step the server holds it in.
    InternetSetCancelCheck(session->internet, [] { return !g_Running.load(); });
    // Without a user name the password is dropped as well, and both go in as null.
    const bool named = user != nullptr && *user != '\0';
    session->connection = InternetConnect(session->internet, server, port, named ? user : nullptr,
                                          named ? password : nullptr, INTERNET_SERVICE_FTP,
                                          passive ? INTERNET_FLAG_PASSIVE : 0, 0);
    if (session->connection == nullptr) {
        SetStatus(session, FormatLangString(kServerFailed, server != nullptr ? server : ""));
        return session;
    }
    InternetSetOption(session->connection, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof timeout);
    // The session counts as connected only once the folder is entered, so IsUsable refuses uploads
    // that would land elsewhere.
    if (FtpSetCurrentDirectory(session->connection, folder != nullptr ? folder : ""))
        session->connected = 1;
    else
        SetStatus(session, FormatLangString(kFolderFailed, folder != nullptr ? folder : ""));
    return session;
}

int FtpClose(TFTP_SESSION* session)
{
    if (session == nullptr)
        return 0;
    // The connection was opened from the internet handle and is closed before it. The null tests
    // let a session from a half-finished FtpConnect be released the same way.
    if (session->connection != nullptr)
        InternetCloseHandle(session->connection);
    if (session->internet != nullptr)
        InternetCloseHandle(session->internet);
    delete session;
    return 1;
}

int FtpUploadBuffer(TFTP_SESSION* session, const BYTE* data, int32_t length, const char* remoteName)
{
    if (!IsUsable(session) || data == nullptr || length <= 0)
        return 0;
    // The blocks are sent straight from the caller's buffer, which must stay valid and unchanged
    // until the call returns.
    return UploadBlocks(session, remoteName, length,
                        [data](BYTE*, int32_t offset, int32_t) { return data + offset; });
}

int FtpUploadFile(TFTP_SESSION* session, const char* localPath, const char* remoteName)
{
    if (!IsUsable(session) || localPath == nullptr)
        return 0;
    // The pointer closes the file on every return path. The "e" in the mode keeps the descriptor
    // from being inherited by programs the station starts.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(localPath, "rbe"), fclose);
    if (!file || fseek(file.get(), 0, SEEK_END) != 0)
        return 0;
    const long size = ftell(file.get());
    // Empty files are refused, as are sizes that do not fit the 32-bit length used for the blocks.
    if (size <= 0 || size > INT32_MAX || fseek(file.get(), 0, SEEK_SET) != 0)
        return 0;
    return UploadBlocks(session, remoteName, static_cast<int32_t>(size), [&file](BYTE* block, int32_t, int32_t count) {
        // The length was fixed beforehand, so a file that shrinks during the upload gives a short
        // read; the null then makes UploadBlocks abort the remote file.
        return fread(block, 1, static_cast<size_t>(count), file.get()) == static_cast<size_t>(count)
                   ? static_cast<const BYTE*>(block)
                   : nullptr;
    });
}
