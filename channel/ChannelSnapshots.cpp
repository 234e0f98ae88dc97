// Snapshots and the current-picture JPEG: one encoder of the channel's newest picture (the last
// one shown, or the decoder's own when the grid had no slot free for it) behind a cache of the
// last picture encoded, for manual, timed and alarm snapshots and the HTTP server's current
// picture. The files go to "Snapshot" under the recording folder, named after the channel and the
// local time, written by the channel's record writer: the channel thread never waits for a drive.
#include "channel/AlarmSenders.h"
#include "channel/Channel.h"
#include "channel/ChannelLinks.h"
#include "channel/RecordWriter.h"
#include "core/EventLog.h"
#include "core/FrameUtils.h"
#include "core/JpegCodec.h"
#include "core/Messages.h"
#include "core/ScopedLock.h"
#include "core/SettingsRecords.h"
#include "platform/Clock.h"
#include "platform/LangStrings.h"
#include "platform/Threads.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr UINT kTextSnapshotFailed = 371;
constexpr DWORD kWebJpegMaxAgeMs = 8000;
constexpr auto kWebJpegWait = std::chrono::milliseconds(2000);

// "yyyymmdd_hhmmss.jpg" of the local time.
std::string SnapshotTimePart()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    char text[48];
    snprintf(text, sizeof text, "%04u%02u%02u_%02u%02u%02u.jpg", unsigned(now.wYear), unsigned(now.wMonth),
             unsigned(now.wDay), unsigned(now.wHour), unsigned(now.wMinute), unsigned(now.wSecond));
    return text;
}

std::string PictureName(int channelNumber, const std::string& timePart)
{
    char prefix[16];
    snprintf(prefix, sizeof prefix, "CH%02d_", channelNumber);
    return prefix + timePart;
}

// The encoder takes pictures narrower than JPEG_MAX_WIDTH: a wider camera's picture is halved
// until it fits, so viewers and snapshots of every camera get a picture. `out` grows to the JPEG,
// however much of the picture's detail it keeps.
int32_t EncodeFittedJpeg(std::vector<BYTE>& out, const TSLOT_PLANES& planes, int width, int height, int quality)
{
    if (width < JPEG_MAX_WIDTH)
        return EncodeJpegYuv420(out, planes.y, planes.u, planes.v, width, height, planes.yStride, planes.uvStride,
                                quality);
    std::vector<BYTE> halved;
    const BYTE *y = planes.y, *u = planes.u, *v = planes.v;
    int yStride = planes.yStride, uvStride = planes.uvStride;
    while (width >= JPEG_MAX_WIDTH) {
        const int w = width / 2, h = height / 2;
        const size_t lumaBytes = size_t(w) * h, chromaBytes = size_t(w / 2) * (h / 2);
        std::vector<BYTE> next(lumaBytes + 2 * chromaBytes);
        HalveYuv420(next.data(), next.data() + lumaBytes, next.data() + lumaBytes + chromaBytes, y, u, v, width,
                    height, yStride, uvStride);
        halved.swap(next);
        y = halved.data();
        u = y + lumaBytes;
        v = u + chromaBytes;
        width = w;
        height = h;
        yStride = w;
        uvStride = w / 2;
    }
    return EncodeJpegYuv420(out, y, u, v, width, height, yStride, uvStride, quality);
}

} // namespace

int SnapshotJpegQuality(BYTE setting)
{
    return setting <= 7 ? BYTE((setting + 1) * 10) : BYTE((setting - 7) * 5 + 80);
}

std::string CChannel::SnapshotFileName(const std::string& recordFolder, const std::string& timePart) const
{
    return recordFolder + "\\Snapshot\\" + PictureName(m_channelIndex + 1, timePart);
}

int32_t CChannel::EncodeUnslottedPicture(int quality)
{
    const TDECODED_PICTURE& picture = m_unslottedPicture;
    const int32_t width = picture.width;
    const int32_t height = picture.height;
    // A copy of its own, as a slot takes it and stamped as a slot is; freed after, as a 4K
    // camera's would be large.
    std::vector<BYTE> copy(size_t(picture.yStride) * size_t(height) + size_t(width) * size_t(height) / 2);
    const TSLOT_PLANES planes = CopyToPackedPlanes(picture, width, height, copy.data());
    DrawOsd(planes.y, planes.yStride, width, height);
    return EncodeFittedJpeg(m_jpegCache.Buffer(), planes, width, height, quality);
}

int32_t CChannel::EncodeScaledSlotPicture(int quality)
{
    const int32_t width = m_decoderSettings.width;
    const int32_t height = m_decoderSettings.height;
    if (m_scaledJpeg.empty() || width <= 0 || height <= 0)
        return 0;
    // Freed after, as a 4K camera's would be large.
    std::vector<BYTE> picture(size_t(width) * size_t(height) * 3 / 2 + 2);
    BYTE* y = picture.data();
    const TJPEG_PLANES planes{y, y + size_t(width) * size_t(height),
                              y + size_t(width) * size_t(height) + size_t(width) * size_t(height) / 4, width,
                              width / 2};
    if (JpegDecompressScaled(m_scaledJpeg.data(), m_scaledJpeg.size(), width, height, 0, planes) != 0)
        return 0;
    DrawOsd(y, width, width, height);
    return EncodeFittedJpeg(m_jpegCache.Buffer(), TSLOT_PLANES{planes.y, planes.u, planes.v, width, width / 2}, width,
                            height, quality);
}

int32_t CChannel::EncodeCurrentJpeg(std::vector<BYTE>* out)
{
    const DWORD now = GetTickCount();
    CScopedLock lock(m_lock);
    // Counted before the slot is read: a picture shown meanwhile makes the cache look older than
    // it is, never newer.
    const uint32_t picture = m_newestPictures.load();
    if (const int32_t cached = m_jpegCache.CopyOf(picture, out); cached != 0)
        return cached;
    const int quality = SnapshotJpegQuality(SystemConfigField(&TSYSTEM_CONFIG::nSnapQulity));
    const bool local = m_sourceType.load() == SOURCE_LOCAL_DEVICE;
    if ((local ? m_encoderSession.load() : m_decoderSession.load()) == nullptr)
        return 0;
    // Before the first picture the slots hold nothing that was ever shown.
    if (m_videoPresent.load() == 0)
        return 0;

    int32_t length = 0;
    if (!local && m_unslottedNewest) {
        length = EncodeUnslottedPicture(quality);
    } else if (!local && m_slots[m_lastShownSlot.load()].scaleShift != 0) {
        // Set on this thread, as is the JPEG it is decoded from.
        length = EncodeScaledSlotPicture(quality);
    } else {
        CScopedLock guard(m_slotGuard);
        const TFRAME_SLOT& slot = m_slots[m_lastShownSlot.load()];
        TSLOT_PLANES planes;
        if (!GetSlotPlanes(slot, &planes))
            return 0;
        length = EncodeFittedJpeg(m_jpegCache.Buffer(), planes, slot.width, slot.height, quality);
    }
    m_jpegCache.Keep(length, picture, now);
    if (length > 0)
        m_jpegCache.CopyOf(picture, out);
    return length;
}

int32_t CChannel::PeekWebJpeg(std::vector<BYTE>& out)
{
    CScopedLock lock(m_lock);
    return m_jpegCache.CopyOf(m_newestPictures.load(), &out);
}

int32_t CChannel::GetWebJpeg(std::vector<BYTE>& out)
{
    const int32_t newest = PeekWebJpeg(out);
    if (newest > 0 || m_videoPresent.load() == 0)
        return newest;
    // A newer picture than the cache's: the channel thread encodes it, and the request waits for
    // that. Requests come from outside as fast as a client likes: those that come together wait
    // for one encoding.
    m_jpegCache.AwaitRefresh(m_threadId, UM_REFRESH_JPEG, kWebJpegWait);
    // Failing that, any picture younger than kWebJpegMaxAgeMs.
    const DWORD now = GetTickCount();
    CScopedLock lock(m_lock);
    return m_jpegCache.CopyWithin(now, kWebJpegMaxAgeMs, out);
}

void CChannel::OnRefreshJpeg(WPARAM, LPARAM)
{
    EncodeCurrentJpeg(nullptr);
    m_jpegCache.NoteRefreshed();
}

bool CChannel::SaveSnapshotFile(const std::string& recordFolder, const std::string& timePart, const BYTE* jpeg,
                                int32_t length, bool logged)
{
    // Without a recording folder (no drive with room) there is nowhere to write.
    if (recordFolder.empty() || length <= 0)
        return false;
    return FileWriter().SaveSnapshot(
        TSNAPSHOT_REQUEST{recordFolder, SnapshotFileName(recordFolder, timePart), {jpeg, jpeg + length}, logged});
}

void CChannel::OnTakeSnapshot(WPARAM, LPARAM)
{
    const time_t now = GetClock().Now();
    if (now == m_lastManualSnapshot)
        return;
    m_lastManualSnapshot = now;
    const std::string recordFolder = GetChannelLinks().GetRecordFolder();
    const std::string timePart = SnapshotTimePart();
    std::vector<BYTE> jpeg;
    const int32_t length = EncodeCurrentJpeg(&jpeg);
    // The writer logs how the file went; what never reaches it fails here.
    if (!SaveSnapshotFile(recordFolder, timePart, jpeg.data(), length, true))
        WriteEventLog(EVENTLOG_SYSTEM, 0,
                      FormatLangString(kTextSnapshotFailed, SnapshotFileName(recordFolder, timePart)));
}

void CChannel::OnIntervalSnapshot(WPARAM, LPARAM)
{
    const time_t now = GetClock().Now();
    if (now == m_lastTimedSnapshot)
        return;
    m_lastTimedSnapshot = now;
    const std::string timePart = SnapshotTimePart();
    std::vector<BYTE> jpeg;
    const int32_t length = EncodeCurrentJpeg(&jpeg);
    if (length <= 0)
        return;
    SaveSnapshotFile(GetChannelLinks().GetRecordFolder(), timePart, jpeg.data(), length, false);
}

void CChannel::OnAlarmSnapshot(WPARAM, LPARAM)
{
    const time_t now = GetClock().Now();
    if (now == m_lastTimedSnapshot)
        return;
    m_lastTimedSnapshot = now;
    const std::string timePart = SnapshotTimePart();
    std::vector<BYTE> jpeg;
    const int32_t length = EncodeCurrentJpeg(&jpeg);
    if (length <= 0)
        return;
    if (MotionConfigField(m_channelIndex, &TMOTION_CONFIG::snpSave) != 0)
        SaveSnapshotFile(GetChannelLinks().GetRecordFolder(), timePart, jpeg.data(), length, false);
    const std::string name = PictureName(m_channelIndex + 1, timePart);
    GetAlarmSenders().StoreAlarmPicture(m_channelIndex, jpeg.data(), length, name.c_str());
}
