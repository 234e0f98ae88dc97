// The channel's camera-command layer: PTZ and preset commands, image settings and the preset
// list. Commands run on the calling thread (the channel's command worker) and block it until the
// camera answers or the bounded waits of the camera link pass.
#include "channel/Channel.h"

#include "channel/ChannelSources.h"
#include "core/Base64.h"
#include "core/ScopedLock.h"
#include "core/TextField.h"
#include "platform/Clock.h"
#include "platform/Sockets.h"
#include "sources/CameraImageReaders.h"
#include "sources/CameraTable.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// TryQueueCameraCommand refuses a further command at this count; OnCameraCommand lowers it once
// the command has gone to the worker.
constexpr BYTE kMaxPendingCameraCommands = 2;
constexpr int kConnectAttempts = 3;
constexpr int32_t kFlipMirrorParam = 5;

// What a command needs of the channel's connection record, copied under the lock.
struct TCameraTarget
{
    WORD modelKey = 0;
    std::string host;
    WORD port = 0;
    std::string user;
    std::string password;
    bool panReverse = false;
    bool tiltReverse = false;
    BYTE flipMirror = 0;
};

// An empty string becomes "no body" rather than a body of zero length. The view points into the
// caller's string, which must outlive the send.
std::optional<std::string_view> BodyOf(const std::string& body)
{
    if (body.empty())
        return std::nullopt;
    return std::string_view(body);
}

// The Base64 token of "user:password" the image readers send, or "" without a user name.
std::string ReaderCredentials(const TCameraTarget& target)
{
    if (target.user.empty())
        return {};
    return Base64Encode(target.user + ":" + target.password);
}

// Swaps the two directions of a reversed axis, each axis on its own: with panReverse set, PTZ_LEFT
// goes out as PTZ_RIGHT while PTZ_UP stays. Commands other than these four moves pass unchanged.
BYTE ReverseMove(BYTE command, const TCameraTarget& target)
{
    if (target.panReverse && (command == PTZ_LEFT || command == PTZ_RIGHT))
        return command == PTZ_LEFT ? PTZ_RIGHT : PTZ_LEFT;
    if (target.tiltReverse && (command == PTZ_UP || command == PTZ_DOWN))
        return command == PTZ_UP ? PTZ_DOWN : PTZ_UP;
    return command;
}

// A socket to the camera for a settings read, tried a few times while the channel's receive stop
// is clear; -1.
int ConnectForRead(CChannel& channel, const TCameraTarget& target)
{
    // Resolved once for all the attempts; an address of 0 skips the loop, so the answer is -1
    // without a connection tried.
    const uint32_t address = ResolveHostAddress(target.host.c_str());
    int socket = -1;
    for (int attempt = 0; address != 0 && attempt < kConnectAttempts && socket < 0; ++attempt) {
        // Looked at before each attempt, so a channel being stopped does not begin another
        // connection.
        if (channel.IsReceiveStopped())
            return -1;
        socket = channel.ConnectCameraSocket(address, target.port);
    }
    return socket;
}

TCameraTarget TargetOf(const TCHANNEL_CONFIG& c)
{
    TCameraTarget t;
    t.modelKey = c.ipcammodel;
    t.host = FieldText(c.netipaddr);
    t.port = static_cast<WORD>(c.netport);
    t.user = FieldText(c.username);
    t.password = FieldText(c.passwd);
    t.panReverse = c.panreverse != 0;
    t.tiltReverse = c.tiltreverse != 0;
    // Two switches packed in one number: 1 for vidreverse, 2 for vidmirror, 3 when both are set.
    // ReadCameraImageSettings sends it to the camera as it is.
    t.flipMirror = static_cast<BYTE>((c.vidreverse ? 1 : 0) + (c.vidmirror ? 2 : 0));
    return t;
}

} // namespace

// Routes a command by source type and answers 1 for done, 0 for refused or failed. The HTTP types
// fall out of the switch to the CGI path below, while the station link is served inside it.
int CChannel::SendCameraCommand(WPARAM command, LPARAM parameter)
{
    const BYTE code = static_cast<BYTE>(command);
    const DWORD value = static_cast<DWORD>(parameter);
    switch (m_sourceType.load())
    {
    // There is no camera to ask, so the command counts as done.
    case SOURCE_LOCAL_DEVICE:
        return 1;
    case SOURCE_REMOTE_STATION:
    {
        // Held across both the null test and the send, so another holder of m_lock cannot change
        // the link between them.
        CScopedLock lock(m_lock);
        if (m_stationLink == nullptr)
            return 0;
        const BYTE payload[2] = {code, static_cast<BYTE>(value & 0xFF)};
        return GetChannelSources().SendStationCommand(m_stationLink, STATION_CMD_PTZ, payload, sizeof(payload)) ? 1
                                                                                                                  : 0;
    }
    case SOURCE_HTTP_H264:
    case SOURCE_HTTP_JPEG:
        break;
    default:
        return 0;
    }
    // A camera that stores presets by name gets the name at that place in the channel's list.
    if ((code == PTZ_SET_PRESET || code == PTZ_GOTO_PRESET) && HasNamedPresets(GetConnectionSettings().ipcammodel) >= 1)
    {
        std::string name;
        {
            // The name is copied out and the lock released before the request is sent, so a slow
            // camera does not hold up others who read the list.
            std::lock_guard<std::mutex> hold(m_presetLock);
            const char* at = m_presetNames;
            // The list is names packed end to end, each closed by a zero byte, and places count
            // from 1. With "A" and "Gate" stored, value 2 steps over two bytes and copies "Gate".
            // The length search is bounded by the array's end.
            for (DWORD i = 1; i <= m_presetCount && at < m_presetNames + kPresetNamesBytes; ++i)
            {
                const size_t length = strnlen(at, m_presetNames + kPresetNamesBytes - at);
                if (i == value)
                    name.assign(at, length);
                at += length + 1;
            }
        }
        // A place of 0, one past the list and a blank entry all end here, and nothing is sent.
        if (name.empty())
            return 0;
        return SendPtzCgiCommand(code, value, name.c_str());
    }
    return SendPtzCgiCommand(code, value);
}

// Builds the request for the camera's model, sends it with the authorization the channel currently
// knows, and repeats it once if the camera answers with a Digest challenge. A second challenge
// counts as failure.
int CChannel::SendPtzCgiCommand(BYTE command, DWORD parameter, const char* presetName)
{
    const TCameraTarget target = TargetOf(GetConnectionSettings());
    std::string line, body;
    BYTE wait = 1;
    // The reversal is applied here, so it reaches every command sent over CGI, with or without a
    // preset name.
    if (!BuildPtzRequest(target.modelKey, ReverseMove(command, target), &line, &body, parameter, &wait, presetName))
        return 0;
    if (line.empty())
        return 1; // nothing this camera needs sent
    const uint32_t address = ResolveHostAddress(target.host.c_str());
    if (address == 0)
        return 0;
    const std::string hostLine = BuildHostLine(target.host.c_str(), target.port);
    std::string authorization = BuildCameraAuthorization(line);
    const int result = SendCgiCommand(address, target.port, line, hostLine, &authorization, BodyOf(body), wait);
    if (result == CGI_DONE)
        return 1;
    // After a challenge the authorization string holds the camera's challenge line. Parsing it
    // updates the channel's shared Digest state, which the next line's answer is built from, so
    // the order matters.
    if (result != CGI_DIGEST_CHALLENGE || !ParseDigestChallenge(authorization))
        return 0;
    // The Digest answer is a hash that covers the method and URI, so both are taken from the very
    // line that is sent again.
    BuildDigestAuthorization(&authorization, GetRequestMethod(line), GetRequestUri(line));
    return SendCgiCommand(address, target.port, line, hostLine, &authorization, BodyOf(body), wait) == CGI_DONE ? 1 : 0;
}

// Builds the stop request for this move without sending it. An empty line means the camera needs
// nothing sent, so it does not count as a stop request.
bool CChannel::HasPtzStopRequest(BYTE move)
{
    const int32_t type = m_sourceType.load();
    if (type == SOURCE_REMOTE_STATION)
        return false;
    if (type != SOURCE_HTTP_H264 && type != SOURCE_HTTP_JPEG)
        return true;
    std::string line, body;
    BYTE wait = 0;
    return BuildPtzRequest(GetConnectionSettings().ipcammodel, PTZ_STOP, &line, &body, move, &wait) && !line.empty();
}

// Reserves a place among the pending commands, and true means the count was raised. A caller that
// then posts no command leaves the place taken, because it is OnCameraCommand that gives it back.
bool CChannel::TryQueueCameraCommand()
{
    if (m_sourceType.load() == SOURCE_LOCAL_DEVICE)
        return false;
    BYTE pending = m_pendingCameraCommands.load();
    do
    {
        // A failed exchange reloads pending, so the limit is tested again on the fresh count. If
        // two threads both see 1, one makes it 2 and the other retries, reads 2 and is refused.
        if (pending >= kMaxPendingCameraCommands)
            return false;
    } while (!m_pendingCameraCommands.compare_exchange_weak(pending, BYTE(pending + 1)));
    return true;
}

int CChannel::SetCameraImageParam(BYTE param, DWORD value)
{
    const TCameraTarget target = TargetOf(GetConnectionSettings());
    const uint32_t address = ResolveHostAddress(target.host.c_str());
    if (address == 0)
        return 0;
    if (!IsCameraBrand(target.modelKey, "KORVEX"))
        return 0;
    return SendCameraControlSetting(address, param, value);
}

int CChannel::SendCameraControlSetting(uint32_t address, BYTE param, DWORD value)
{
    const TCameraTarget target = TargetOf(GetConnectionSettings());
    std::string line, body;
    BYTE wait = 1;
    if (!BuildImageParamRequest(target.modelKey, param, &line, &body, static_cast<BYTE>(value & 0xFF), &wait))
        return 0;
    // Image requests always carry Basic: these pages never challenge for Digest.
    const std::string hostLine = BuildHostLine(target.host.c_str(), target.port);
    const std::string basic = BuildBasicAuthorization(target.user.c_str(), target.password.c_str());
    // Each send starts from its own copy of the Basic line, because SendCgiCommand takes the
    // string by pointer and may leave other text in it; the two-step reset below needs it intact.
    auto send = [&](std::string_view requestLine) {
        std::string authorization = basic;
        return SendCgiCommand(address, target.port, requestLine, hostLine, &authorization, BodyOf(body), wait);
    };
    if (param != IMAGE_PARAM_RESET)
        return send(line) == CGI_DONE ? 1 : 0;
    // The camera_control family resets one parameter per request; another family gets its set's
    // own reset request, which is the one its cameras serve.
    if (GetImageParamReader(target.modelKey) == &ReadImageParamsCameraControl)
    {
        // The second reset is sent only if the first succeeded. On failure the stored image value
        // stays as it was, though the first parameter may already be reset.
        if (send("GET /camera_control.cgi?param=1&value=96 HTTP/1.1") != CGI_DONE ||
            send("GET /camera_control.cgi?param=2&value=4 HTTP/1.1") != CGI_DONE)
            return 0;
    }
    else if (send(line) != CGI_DONE)
    {
        return 0;
    }
    // Reached only after the camera accepted the reset, so the stored value moves to the defaults
    // together with the camera.
    m_imageValue.store(GetImageParamDefaultsPacked(target.modelKey));
    return 1;
}

int CChannel::SendCameraControlParam(int32_t param, int32_t value)
{
    const TCameraTarget target = TargetOf(GetConnectionSettings());
    const uint32_t address = ResolveHostAddress(target.host.c_str());
    if (address == 0)
        return 0;
    char line[96];
    // The fixed text takes 46 characters and two 32-bit numbers at most 22, so with the closing
    // zero the longest line is 69 bytes and fits.
    snprintf(line, sizeof(line), "GET /camera_control.cgi?param=%d&value=%d HTTP/1.1", param, value);
    std::string authorization = BuildBasicAuthorization(target.user.c_str(), target.password.c_str());
    return SendCgiCommand(address, target.port, line, BuildHostLine(target.host.c_str(), target.port), &authorization,
                          std::nullopt, 1) == CGI_DONE
               ? 1
               : 0;
}

// Reads the camera's image values over a socket of its own and stores them in packed form. Without
// a reader for the model or without a connection, the stored value is left alone.
void CChannel::ReadCameraImageSettings(uint32_t connection)
{
    const TCameraTarget target = TargetOf(GetConnectionSettings());
    const ImageParamReader reader = GetImageParamReader(target.modelKey);
    if (reader == nullptr)
        return;
    const int socket = ConnectForRead(*this, target);
    if (socket < 0)
        return;
    const std::string host = target.host + ":" + std::to_string(target.port);
    const DWORD cameraValues = reader(target.modelKey, socket, host.c_str(), ReaderCredentials(target).c_str(),
                                      m_receiveStop);
    // Closed before the serial test, so the early return below leaves no socket open.
    CloseSocket(socket);
    if (connection != kAnyConnection && connection != m_connectionSerial.load())
        return; // a later connection reads its own
    m_imageValue.store(ImageParamsFromCameraPacked(target.modelKey, cameraValues));
    // Flip and mirror go the other way: the channel's own configuration is written to the camera,
    // for models numbered 2 and up.
    if (IsCameraBrand(target.modelKey, "KORVEX") && (target.modelKey & 0xFF) >= 2)
        SendCameraControlParam(kFlipMirrorParam, target.flipMirror);
}

// Fills a local list first, from the camera or with plain numbers, and takes the preset lock only
// to put it in place, so the slow read blocks no reader. A model without a name reader and without
// presets leaves the old list untouched.
void CChannel::LoadPresetNames(uint32_t connection)
{
    const TCameraTarget target = TargetOf(GetConnectionSettings());
    char names[kPresetNamesBytes] = {};
    int count = 0;
    const PresetNameReader reader = GetPresetNameReader(target.modelKey);
    if (reader == nullptr)
    {
        count = GetPresetCount(target.modelKey);
        if (count <= 0)
            return;
        // The count is stored in a BYTE, so it must not pass 255.
        count = std::min(count, 255);
        size_t used = 0;
        // Each name advances by its printed length plus its zero byte: three presets become "01",
        // "02" and "03" in 9 bytes. The full 255 need 921 bytes (99 of 3 and 156 of 4), which the
        // array must hold, or the remaining size would wrap.
        for (int i = 1; i <= count; ++i)
            used += static_cast<size_t>(snprintf(names + used, sizeof(names) - used, "%02d", i)) + 1;
    }
    else
    {
        const int socket = ConnectForRead(*this, target);
        if (socket < 0)
            return;
        const std::string host = target.host + ":" + std::to_string(target.port);
        // The reader is given one byte less than the array, so the last byte keeps its initial
        // zero and the final name stays closed.
        count = reader(target.modelKey, socket, host.c_str(), ReaderCredentials(target).c_str(), m_receiveStop,
                       names, kPresetNamesBytes - 1);
        CloseSocket(socket);
        // A negative count becomes 0, which stores an empty list in place of the old one.
        count = std::clamp(count, 0, 255);
    }
    // Replaced whole under the lock: the tour and the panels read the list. A connection that
    // ended meanwhile had its list cleared: what it read is not put back.
    std::lock_guard<std::mutex> hold(m_presetLock);
    if (connection != kAnyConnection && connection != m_connectionSerial.load())
        return;
    // The whole array is copied, so its zeros also wipe what a longer earlier list left behind.
    memcpy(m_presetNames, names, sizeof(names));
    m_presetCount = static_cast<BYTE>(count);
}

// Copies the list in the same packed form and returns how many names fitted, which can be fewer
// than are stored.
int CChannel::GetPresetNames(char* names, int namesSize)
{
    std::lock_guard<std::mutex> hold(m_presetLock);
    const char* at = m_presetNames;
    const char* end = m_presetNames + kPresetNamesBytes;
    int copied = 0;
    int used = 0;
    for (int i = 0; i < m_presetCount && at < end; ++i)
    {
        const int length = static_cast<int>(strnlen(at, end - at));
        // Only whole names are copied, each with its closing zero. With "01", "02" and "03" and
        // room for 7 bytes, the third would need 9, so two are copied.
        if (used + length + 1 > namesSize)
            break;
        memcpy(names + used, at, length);
        names[used + length] = '\0';
        used += length + 1;
        at += length + 1;
        ++copied;
    }
    return copied;
}
