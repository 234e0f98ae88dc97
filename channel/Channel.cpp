#include "channel/Channel.h"

#include "core/AudioRingBuffer.h"
#include "core/FrameQueue.h"
#include "core/Messages.h"
#include "channel/RecordWriter.h"
#include "core/PreRecordBuffer.h"
#include "platform/Clock.h"
#include "platform/Threads.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/Window.h"

#include <cstring>

namespace {
constexpr UINT kCaptionError = 179;
constexpr UINT kTextNoChannelThread = 216;
} // namespace

CChannel::CChannel(int32_t channelIndex)
{
    m_channelIndex = channelIndex;

    // Pages are taken as pictures use them: a camera of small pictures costs what it did.
    m_packetBuffer = std::make_unique_for_overwrite<BYTE[]>(kChannelPacketBytes);
    m_packetBufferSize = kChannelPacketBytes;
    m_audioBuffer = std::make_unique_for_overwrite<BYTE[]>(MEDIA_PCM_BUFFER_BYTES);
    m_resampleBuffer = std::make_unique<BYTE[]>(kChannelAudioBytes);
    m_audioRing = std::make_unique<CAudioRingBuffer>(kChannelAudioRingBytes);

    m_lastManualSnapshot = m_lastTimedSnapshot = GetClock().Now();

    m_frameQueue = std::make_unique<CFrameQueue>();
    m_convertBuffer = std::make_unique<BYTE[]>(kConvertBufferBytes + kFrameSlotMargin);
    m_convertBufferSize = kConvertBufferBytes;

    // Everything the thread may read is in place before it starts.
    ResetZoom();
    ICameraRequestRunner& runner = *this;
    m_cameraWorker = std::make_unique<CCameraCommandWorker>(runner);

    m_stop.store(0);
    m_thread = CreateThread(nullptr, 0, ChannelThreadProc, this, 0, &m_threadId);
    if (m_thread == nullptr) {
        m_threadId = 0;
        ShowMessageBox(kCaptionError, kTextNoChannelThread);
    }
}

CChannel::~CChannel()
{
    Stop();
    // The file closed by Stop is finished before the channel goes, unless the drive stops
    // taking bytes.
    CRecordWriter::Finish(TakeRecordWriter());

    m_frameQueue.reset();
    m_packetBuffer.reset();
    m_audioBuffer.reset();
    m_resampleBuffer.reset();
    m_audioRing.reset();
    m_preRecord.reset();
    m_convertBuffer.reset();
    m_convertBufferSize = 0;
    FreeSlots();
    m_recordFolder.clear();
}

void CChannel::Stop()
{
    m_synced.store(0);
    m_decodedKey.store(0);
    m_manualRecording.store(0);
    m_scheduledRecording.store(0);
    m_motionValuesWanted.store(0);
    m_motionDetection.store(0);
    m_snapshotSchedule.store(0);
    m_motionAlarm.store(0);
    m_stop.store(1);

    if (m_thread != nullptr) {
        PostThreadMessage(m_threadId, UM_QUIT_THREAD, 0, 0);
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
        m_thread = nullptr;
    }
    // The channel thread's motion step writes it until the thread has ended.
    m_motion.keptSetCount = 0;

    if (m_sourceType.load() == SOURCE_LOCAL_DEVICE)
        StopCaptureDevice();
    else if (m_sourceType.load() != SOURCE_NONE)
        OnDisconnect(0, 0);
    // A camera request under way ends its waits at the flag; what waits behind it is dropped.
    m_receiveStop.store(1);
    m_cameraWorker->Finish();
}

std::unique_ptr<CRecordWriter> CChannel::TakeRecordWriter()
{
    m_recordFileOpen.store(0);
    return std::move(m_recordWriter);
}

void CChannel::PostQuit()
{
    if (m_thread != nullptr)
        PostThreadMessage(m_threadId, UM_QUIT_THREAD, 0, 0);
}

void CChannel::Dispatch(UINT message, WPARAM wParam, LPARAM lParam)
{
    for (size_t i = 0; i < s_messageMapSize; ++i) {
        if (s_messageMap[i].message == message) {
            (this->*s_messageMap[i].handler)(wParam, lParam);
            return;
        }
    }
    // Any other message is taken from the queue and ignored.
}

void CChannel::OnQuitThread(WPARAM, LPARAM)
{
    // The loop in ChannelThreadProc ends on this message; nothing else to do here.
}

DWORD ChannelThreadProc(void* param)
{
    CChannel* channel = static_cast<CChannel*>(param);
    bool run = true;
    MSG msg;
    while (run && channel->m_stop.load() == 0) {
        // A stopped file waits for its late sound only so long: a camera that sends nothing more
        // must not leave it open (and unfinished on the drive) until its next packet.
        const DWORD left = channel->SoundTailWaitLeft();
        if (left != INFINITE) {
            const DWORD asked = GetTickCount();
            const bool woken = WaitForThreadMessage(left) != FALSE;
            channel->EndSoundTailIfOver(asked, left, woken);
            if (!woken)
                continue;
        }
        if (!GetMessage(&msg, nullptr, 0, 0))
            break;
        if (msg.message == UM_QUIT_THREAD)
            run = false;
        channel->Dispatch(msg.message, msg.wParam, msg.lParam);
    }
    return 0;
}
