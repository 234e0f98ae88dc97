// The channel thread's messages and their handlers; ChannelThreadProc walks this table.
#include "channel/Channel.h"

#include "core/Messages.h"

// Each row pairs a message with the member function that takes its WPARAM and LPARAM, so a new
// message needs a row here besides its handler. A request that someone waits for depends on its
// row too: CChannelJpegCache::AwaitRefresh posts its message once and leaves the pending flag set
// until NoteRefreshed clears it, so later callers post nothing and only wait. UM_PRESET_TOUR_STEP
// also goes to the main window, with the channel's index in WPARAM; the handler here ignores both
// parameters and just queues a camera request.
const CChannel::TMessageEntry CChannel::s_messageMap[] = {
    {UM_CONNECT_STATION, &CChannel::OnConnectStation},
    {UM_CONNECT_CAMERA, &CChannel::OnConnectCamera},
    {UM_DISCONNECT, &CChannel::OnDisconnect},
    {UM_QUIT_THREAD, &CChannel::OnQuitThread},
    {UM_TAKE_SNAPSHOT, &CChannel::OnTakeSnapshot},
    {UM_INTERVAL_SNAPSHOT, &CChannel::OnIntervalSnapshot},
    {UM_ALARM_SNAPSHOT, &CChannel::OnAlarmSnapshot},
    {UM_REFRESH_JPEG, &CChannel::OnRefreshJpeg},
    {UM_PROCESS_FRAMES, &CChannel::OnProcessFrames},
    {UM_ENCODE_VIDEO, &CChannel::OnEncodeVideo},
    {UM_ENCODE_AUDIO, &CChannel::OnEncodeAudio},
    {UM_RECORD_SETTINGS_CHANGED, &CChannel::OnRecordSettingsChanged},
    {UM_CAPTURE_SIZE_CHANGED, &CChannel::OnCaptureSizeChanged},
    {UM_VIDEO_CODEC_CHANGED, &CChannel::OnVideoCodecChanged},
    {UM_STREAM_HEADER, &CChannel::OnStreamHeader},
    {UM_AUDIO_FORMAT_CHANGED, &CChannel::OnAudioFormatChanged},
    {UM_CAPTURE_NEXT_INPUT, &CChannel::OnCaptureNextInput},
    {UM_CAPTURE_FORMAT_ERROR, &CChannel::OnCaptureFormatError},
    {UM_AUDIO_FORMAT_REPORT, &CChannel::OnAudioFormatReport},
    {UM_VIDEO_FORMAT_REPORT, &CChannel::OnVideoFormatReport},
    {UM_KEEPALIVE_TICK, &CChannel::OnKeepAliveTick},
    {UM_CAMERA_COMMAND, &CChannel::OnCameraCommand},
    {UM_LOAD_PRESET_NAMES, &CChannel::OnLoadPresetNames},
    {UM_SET_CAMERA_IMAGE, &CChannel::OnSetCameraImage},
    {UM_REOPEN_ENCODER, &CChannel::OnReopenEncoder},
    {UM_VIDEO_SIZE_CHANGED, &CChannel::OnVideoSizeChanged},
    {UM_RECORD_FOLDER_CHANGED, &CChannel::OnRecordFolderChanged},
    {UM_PRESET_TOUR_STEP, &CChannel::OnPresetTourStep},
    {UM_DAY_CHANGED, &CChannel::OnDayChanged},
};

// Taken from the array itself, so added or removed rows are counted without a second edit; it has
// to stand where the initialiser has fixed the array's length.
const size_t CChannel::s_messageMapSize = sizeof(s_messageMap) / sizeof(s_messageMap[0]);
