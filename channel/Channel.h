// One channel of the station: its source, codec sessions, picture ring, motion and recording
// state, stream-client lists and a worker thread of its own.
//
// Every change of source, sessions or recording state runs on the channel thread: other threads
// post it a thread message and never wait for an answer. Methods other threads call directly take
// the channel lock (recursive: the delivery holds it while the fan-out takes it again). Decoding,
// the OSD and motion detection run without it, so that no caller waits for a picture: the
// main window's reads (receive thread alive, status, counters, camera model, preset names, zone
// values) take no channel lock at all, only atomics or the small leaf locks below, which are never
// held across a decode, a disk or a network call. State read across threads without the lock is
// atomic.
//
// The picture slots are handed between threads by their states; their buffers are replaced or
// freed only under the slot guard, which every reader and writer of a slot buffer holds while it
// touches one. Lock order: the channel lock, then the slot guard, then the motion lock; a holder
// of the slot guard takes no other channel lock but the motion lock, and the connection, preset
// and preview locks are leaves.
//
// Beside each atomic, "w:" the threads that write it and "r:" those that read it. "src" is the
// source's start and stop: the channel thread's connects and OnDisconnect, and on the GUI thread
// the capture start and stop, Stop, and the OnDisconnect that StartCaptureDevice runs for a
// network channel while the channel thread runs: what src writes has two writing threads.
#pragma once

#include "channel/AudioResample.h"
#include "channel/CameraCommandWorker.h"
#include "channel/CaptureSoundClock.h"
#include "channel/CatchUpWatch.h"
#include "channel/ChannelJpegCache.h"
#include "channel/ChannelTypes.h"
#include "channel/FrameRateWindow.h"
#include "channel/IntakeCounters.h"
#include "channel/MotionDetection.h"
#include "channel/MotionPreview.h"
#include "channel/RecordSoundTail.h"
#include "channel/SoundTimeline.h"
#include "channel/SourceRetry.h"
#include "channel/media/MediaTypes.h"
#include "core/AddressPlaces.h"
#include "core/CameraClock.h"
#include "core/ChannelRecords.h"
#include "core/FrameWord.h"
#include "core/KeyFrameGroup.h"
#include "core/LockedValue.h"
#include "core/RecentSound.h"
#include "platform/KernelObject.h"
#include "platform/Sync.h"
#include "platform/WinTypes.h"
#include "sources/CameraHttp.h"

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class CAudioRingBuffer;
class CFrameQueue;
class CH264Session;
class CPreRecordBuffer;
class CRecordWriter;
class CRtspAudioQueue;
class CRtspVideoQueue;
class CStreamQueue;
struct TPICTURE_LAYOUT;
struct TRECORD_CODECS;

DWORD ChannelThreadProc(void* param);

class CChannel : private ICameraRequestRunner
{
public:
    explicit CChannel(int32_t channelIndex);
    ~CChannel();
    CChannel(const CChannel&) = delete;
    CChannel& operator=(const CChannel&) = delete;

    // Posts UM_QUIT_THREAD to the channel thread when it exists.
    void PostQuit();
    // Ends the channel thread and the source; the recording file is closed, though its writer
    // may still be writing what it was given. Again: nothing.
    void Stop();
    // After Stop: the recording writer, to be finished with the other channels' at once
    // (CRecordWriter::FinishAll); null when the channel has none.
    std::unique_ptr<CRecordWriter> TakeRecordWriter();

    int32_t GetChannelIndex() const { return m_channelIndex; }
    DWORD GetThreadId() const { return m_threadId; }
    bool HasThread() const { return m_thread != nullptr; }

    // --- accessors: single fields, no channel lock unless the value is a settings record ---
    // Null stops the pictures; returns once no call into the previous sink runs.
    void SetMotionPreview(IMotionPreview* preview);
    // Hands a picture to the preview sink, if any (the picture thread).
    void PushMotionPreview(const BYTE* y, const BYTE* u, const BYTE* v, int yPitch, int uvPitch, int width, int height);
    BYTE GetStatus() const;
    int IsKorvexModel4();
    int HasSource() const { return m_sourceType.load() != SOURCE_NONE; }
    int IsLocalDevice() const { return m_sourceType.load() == SOURCE_LOCAL_DEVICE; }
    int IsNetworkSource() const;
    int IsMotionActive() const { return m_motionAlarm.load(); }
    int HasVideo() const { return m_videoPresent.load(); }
    // Pictures decoded from the network source so far: a receive thread sees from it whether the
    // bytes it forwards hold any picture at all.
    uint32_t GetDecodedPictureCount() const { return m_picturesDecoded.load(std::memory_order_relaxed); }
    // Whole pictures the receive threads handed in so far (taken or refused by the queue, not those
    // dropped at intake), and the key frames among them: a connection's life, whether or not the
    // decoder keeps up, and a stream waiting for its first key frame tells itself apart from bytes
    // that hold no picture.
    uint32_t GetVideoFramesIn() const { return m_intake.VideoFramesIn(); }
    uint32_t GetKeyFramesIn() const { return m_intake.KeyFramesIn(); }
    int HasAudio() const { return m_audioPresent.load(); }
    int IsSnapshotScheduleActive() const { return m_snapshotSchedule.load(); }
    WORD GetSnapshotGap() const;
    TMEDIA_SESSION* GetCodecSession() const;
    // The rate the pictures came at over the last seconds (0 while unknown), which a live stream
    // states in its header.
    double GetStreamFrameRate() const { return m_streamRateMilli.load(std::memory_order_relaxed) / 1000.0; }
    int32_t GetVideoWidth();
    int32_t GetVideoHeight();
    // The picture size the channel last opened its decoder or encoder for, without waiting for
    // the channel: false before it knows one.
    bool GetCodedPictureSize(int32_t* width, int32_t* height) const;
    int32_t GetAudioSampleRate();
    int32_t GetAudioChannels();
    int32_t GetCameraModelId();
    int GetZoomWindow(BYTE out[4]) const;
    void RequestFtpUpload();

    int32_t GetSourceType() const { return m_sourceType.load(); }
    int32_t GetCaptureDevice() const { return m_captureDevice.load(); }
    int32_t GetAudioCaptureDevice() const { return m_audioCaptureDevice.load(); }
    BYTE GetFrameRate() const { return m_frameRate.load(); }
    BYTE GetLastPaneStatus() const { return m_lastPaneStatus.load(); }
    void SetLastPaneStatus(BYTE status) { m_lastPaneStatus.store(status); }
    BYTE GetPendingCameraCommands() const { return m_pendingCameraCommands.load(); }
    void SetPendingCameraCommands(BYTE count) { m_pendingCameraCommands.store(count); }
    int32_t GetManualRecording() const { return m_manualRecording.load(); }
    void SetManualRecording(int32_t flag) { m_manualRecording.store(flag); }
    // Whole seconds of the current file by the tick clock, so that no late timer lengthens it;
    // setting it moves the file's start (a large value ends the file at its next key frame).
    int32_t GetSegmentClock() const;
    void SetSegmentClock(int32_t seconds);
    int32_t GetScheduledRecording() const { return m_scheduledRecording.load(); }
    void SetScheduledRecording(int32_t flag) { m_scheduledRecording.store(flag); }
    int32_t GetMotionDetection() const { return m_motionDetection.load(); }
    void SetMotionDetection(int32_t flag) { m_motionDetection.store(flag); }
    void SetSnapshotSchedule(int32_t flag) { m_snapshotSchedule.store(flag); }

    // --- recording folders ("X:\..." paths of the drive map) ---
    // Creates the folder when nothing of that name exists (one level; the open that needs it
    // reports a failure).
    static void EnsureFolder(const std::string& path);

    // --- counters and the render entry ---
    // Once a second: the pictures received since the last call become the frame rate.
    void TakeFrameCount();
    // Once per render tick on the render thread. Width and height are the pane surface's size on
    // entry and the picture's on return; 1 when a new picture was taken. `show`, when given, asks
    // for the picture at the pane's size and tells what was written.
    int RenderFrame(BYTE* surface, BYTE displayFormat, int32_t* width, int32_t* height, int32_t pitch,
                    TPANE_SHOW_SIZE* show = nullptr);
    // Whether RenderFrame would take a new picture now (a capture device's are taken as they come:
    // always); asks for processing as RenderFrame does. Render thread only: nothing else takes them.
    bool PictureWaiting();
    // Frames lost on the way to the screen or the recording since the channel was made, by
    // cause; any thread.
    TCHANNEL_DROPS GetDropCounts() const;

    // --- digital zoom, render thread only ---
    void ResetZoom();
    void ZoomIn(int32_t step);
    void ZoomOut(int32_t step);
    void PanZoom(int start, DWORD packedOffset);

    // --- stream clients and fan-out ---
    int AddStreamClient(CStreamQueue* ring);
    // A viewer's stream among the channel's slots, whichever server serves it: `who` (its checked
    // account, else its address) holds at most kStreamSlotsPerHolder of them; when they are full
    // room is made on the ladder of worth (core/AddressPlaces.h): the slot taken leaves the list
    // at once and its holder's `end` is called (under the channel lock: it only asks its stream
    // to end). 0 when refused.
    struct TStreamHolder
    {
        std::string who;
        int worth = kWorthNothing;
        std::function<void()> end;
    };
    int AddStreamClient(CStreamQueue* ring, TStreamHolder holder);
    int RemoveStreamClient(CStreamQueue* ring);
    int AddRtspVideoClient(CRtspVideoQueue* ring);
    int RemoveRtspVideoClient(CRtspVideoQueue* ring);
    int AddRtspAudioClient(CRtspAudioQueue* ring);
    int RemoveRtspAudioClient(CRtspAudioQueue* ring);
    int HasStreamClients();
    int HasRtspVideoClients();
    int HasRtspAudioClients();
    // `tick`: when the frame was taken, on the station's clock (a camera's own clock placed on it).
    void SendToStreamClients(const BYTE* data, int32_t length, DWORD word, DWORD tick);
    void SendToRtspVideoClients(const BYTE* data, int32_t length, DWORD word, DWORD tick);
    void SendToRtspAudioClients(const BYTE* data, int32_t length, DWORD word, DWORD tick);
    // The length written; -1 without a codec session, -2 when `size` is too small, -3 when the
    // bytes written do not add up (or the session's configuration changed meanwhile).
    int BuildStreamHeader(BYTE* buffer, int32_t size);
    // Runs `use` with the codec session (null when there is none) under the channel lock: no
    // reconnect or format change closes or replaces it meanwhile. `use` must not block on a peer.
    void UseCodecSession(const std::function<void(TMEDIA_SESSION*)>& use);
    // A new stream client's or RTSP player's start: the pictures since the last key frame, and for
    // a stream client the stream header before them when it wants one (ChannelClients.cpp).
    template <typename Ring, typename Before> void StartAtKeyFrameGroup(Ring* ring, Before beforePicture);
    template <typename Ring> void StartWithRecentSound(Ring* ring);
    void PutStreamHeader(CStreamQueue* ring, DWORD word, std::unique_ptr<BYTE[]>& header, int& headerLength);
    // The network source's exit to the stream clients and RTSP live sources; without a tick the
    // frame counts as taken now.
    void DistributeFrame(const BYTE* data, int32_t length, DWORD word, DWORD tick);
    void DistributeFrame(const BYTE* data, int32_t length, DWORD word);

    // --- OSD stamps, on the thread that owns the picture ---
    void DrawOsdName(BYTE* yPlane, int32_t width, int32_t height);
    void DrawOsdTime(BYTE* yPlane, int32_t width, int32_t height);
    void DrawOsd(BYTE* yPlane, int32_t stride, int32_t width, int32_t height);

    // --- motion detection, on the thread that handles the channel's pictures ---
    // Zone means of one picture against the three analysed before: zone values, kept sets, hits
    // needed. A picture decoded at 1 / 2^shift of width x height is read on the full size's grid.
    void AnalyseMotion(const BYTE* luma, int32_t stride, int32_t width, int32_t height, int shift = 0);
    // Hits against the channel's zones and threshold; 1 while the channel is in motion alarm.
    int DetectMotion();
    // The zone values of the last analysed picture (the motion settings dialog); 1.
    int GetMotionValues(BYTE out[MOTION_ZONES]);
    void SetMotionValuesWanted(int32_t flag) { m_motionValuesWanted.store(flag); }

    // --- snapshots and the current-picture JPEG ---
    // The channel's newest picture as JPEG (the cache when it was made of that picture), as long
    // as it comes, copied to `out` when given; the length, 0 or less without a picture. Channel
    // thread.
    int32_t EncodeCurrentJpeg(std::vector<BYTE>* out);
    // For the HTTP server's threads: the current picture as JPEG copied to `out` (which takes its
    // length); its length, else 0. The cache when it was made of the newest picture, else the
    // channel thread's encoding of the newest decoded picture, waited for up to 2 s (shown or not,
    // the channel decodes every picture); failing that a cache of at most 8 s. 0 at once before the
    // first picture. Never encodes itself.
    int32_t GetWebJpeg(std::vector<BYTE>& out);
    // The cache into `out` when it was made of the newest picture, else 0; never waits.
    int32_t PeekWebJpeg(std::vector<BYTE>& out);

    // --- local capture source: the main window attaches, the capture callbacks feed ---
    // Packed encoder settings (see ChannelCapture.cpp); written before the encoder opens. 1.
    int SetEncoderSettings(DWORD a, DWORD b, DWORD c, DWORD d);
    // A negative device is none; input > 0 shares the video device with other channels.
    void StartCaptureDevice(int32_t videoDevice, int32_t audioDevice, int32_t sharedInput);
    void StopCaptureDevice();
    int32_t GetSharedInput() const { return m_sharedInput.load(); }
    // On the capture threads, without the channel lock: 1 when the picture (block) was taken.
    int PutCapturedVideo(const BYTE* plane1, const BYTE* plane2, const BYTE* plane3, int32_t width, int32_t height,
                         int32_t stride, int32_t chromaStride, int32_t size, BYTE code, DWORD clock);
    int PutCapturedAudio(const BYTE* data, int32_t length);

    // --- network source control: the main window's side ---
    // Copies the record with its address and credentials cut to their limits; 1.
    int SetConnectionSettings(TCHANNEL_CONFIG config);
    // The source's settings as last stored.
    TCHANNEL_CONFIG GetConnectionSettings() const;
    // The settings the running receive thread was started with, its stream kind and path as the
    // connect derived them: the main window stores the user's settings again before every connect
    // it posts, a late health check also while a receive thread starts.
    TCHANNEL_CONFIG GetSourceSettings() const;
    // A network source whose receive thread is gone and whose pause after a failed attempt has
    // passed: the 8000 ms timer connects it again.
    bool NeedsReconnect() const;
    // --- the running connection attempt (SourceRetry.h), for the receive threads ---
    // Its statuses and log lines are quiet: the same end as the attempts before it is not news.
    bool IsAttemptQuiet() const;
    // UM_CHANNEL_STATUS (code, the channel's index) to the main window, marked quiet when the
    // attempt is (the pane caption changes, the log hears nothing); a status that tells how the
    // attempt went is remembered for its end.
    void PostConnectionStatus(WPARAM code);
    // Closes the active session's recording file (the pre-record buffer goes on); 1 when the
    // channel has an active session.
    int StopRecordFile();
    // The flag the receive and auxiliary threads poll: non-zero asks them to end.
    int IsReceiveStopped() const { return m_receiveStop.load() != 0; }
    // For waits that watch the flag themselves (a receive thread's FIFO writes).
    const std::atomic<bool>& GetReceiveStopFlag() const { return m_receiveStop; }

    // --- frame intake: receive threads, no channel lock ---
    // One whole frame of a camera: type 1 video, 2 audio. A picture or a block of sound is
    // recorded at the time its camera stamped it, where it did (on the station's clock, see
    // CameraClock.h); otherwise at the time it came.
    void PushFrame(BYTE type, const BYTE* data, int32_t length, const TMEDIA_FORMAT& format,
                   TCAMERA_STAMP stamp = {});
    // Counts a frame the source could not take whole (too large, or not a picture); the first
    // of a connection is logged with its length and captioned, unless the connection's attempt
    // is quiet (then the next one is).
    void DropAtIntake(int32_t length);
    // Counts pictures the source cut from its bytes with a length that lied (kept) and pictures it
    // dropped as damaged, for the connection's counts.
    void CountSourceFaults(uint32_t lyingLengths, uint32_t damaged);
    void NoteNewTimeline();
    // The next block of another station's stream, in the order received.
    void ParseStationStream(const BYTE* data, DWORD length);
    // 1 when `data` is a JPEG picture and its size was reported to the channel thread.
    int ReportJpegFormat(const BYTE* data, int32_t length, TMEDIA_FORMAT& format);
    // The stream's video codec and size (UM_VIDEO_FORMAT_REPORT). The frames pushed after it wait
    // for the decoder it opens: none is decoded or recorded with the connection's starting one.
    void ReportVideoFormat(WPARAM codec, LPARAM size);
    // The stream's codec configuration, used by the next decoder open; null or 0 clears it.
    void SetVideoCodecConfig(const BYTE* data, int32_t length);
    // The stream's own audio parameters (configuration, block align, bit rate in kbit/s), used by
    // the next audio decoder open; null or 0 clears the configuration.
    void SetAudioCodecConfig(const BYTE* data, int32_t length, WORD blockAlign, WORD kbps);
    int CreateStationConnection(DWORD peerAddress, int socket);
    int DeleteStationConnection();
    // The link made by CreateStationConnection, for the receive thread that made it; null when none.
    CH264Session* GetStationLink();

    // --- camera HTTP and authorization (ChannelCameraHttp.cpp) ---
    // Connected blocking socket with a 9800 ms send time-out, or -1 (see ConnectCameraSocketUntil).
    int ConnectCameraSocket(uint32_t address, WORD port);
    // One CGI command on its own connection; the CGI_* result of SendCgiCommandUntil. A camera
    // that has proven silent gets the short waits until it answers.
    int SendCgiCommand(uint32_t address, WORD port, std::string_view requestLine, std::string_view hostLine,
                       std::string* authorizationLine, std::optional<std::string_view> body, BYTE waitForReply);
    int32_t NextDigestNonceCount();
    // The Digest line for the request's own method and whole URI, with the next nonce count.
    void BuildDigestAuthorization(std::string* line, std::string_view method, std::string_view uri);
    int ParseDigestChallenge(std::string_view line);
    // Digest once the camera has challenged, else Basic, else "" (no user name).
    std::string BuildCameraAuthorization(std::string_view requestLine);

    // --- camera commands, presets and image settings (ChannelCameraCommands.cpp) ---
    // Every camera request runs on the channel's command worker (ChannelCameraWorker.cpp), never
    // on the channel thread that takes the pictures nor on the window's: a camera that answers
    // slowly or never holds only the requests after it. The calls below are what the worker runs;
    // each blocks its caller for the camera link's bounded waits, which end early when the
    // receive stop flag is set.
    // Hands a request to the worker without waiting; false when refused (a panel is told).
    bool QueueCameraRequest(const TCAMERA_REQUEST& request);
    // 1 success, 0 failure. For presets stored by name the parameter is the preset's position
    // (from 1) in the channel's own name list.
    int SendCameraCommand(WPARAM command, LPARAM parameter);
    int SendPtzCgiCommand(BYTE command, DWORD parameter, const char* presetName = nullptr);
    bool HasPtzStopRequest(BYTE move);
    bool TryQueueCameraCommand();
    int SetCameraImageParam(BYTE param, DWORD value);
    int SendCameraControlSetting(uint32_t address, BYTE param, DWORD value);
    int SendCameraControlParam(int32_t param, int32_t value);
    // The readers a connection runs once its stream has brought data (a camera that serves one
    // client at a time gives it to whoever connects first). What they read is kept only while
    // `connection` (a serial of the channel's connections) is still the current one; by default
    // whatever connection there is.
    static constexpr uint32_t kAnyConnection = 0xFFFFFFFF;
    void ReadCameraImageSettings(uint32_t connection = kAnyConnection);
    void LoadPresetNames(uint32_t connection = kAnyConnection);
    // Copies the names (each with its NUL) into names, which holds namesSize bytes; the count.
    int GetPresetNames(char* names, int namesSize);
    DWORD GetImageValue() const { return m_imageValue.load(); }
    // The picture panel's accepted change (UI thread).
    void SetImageValue(DWORD packed) { m_imageValue.store(packed); }

    // --- preset tour (ChannelPresetTour.cpp), on the 1000 ms schedule timer ---
    bool PresetTourTimerTick();
    // One step (UM_PRESET_TOUR_STEP): 1 when the tour moved on, 0 when the camera has no presets.
    int PresetTourStep();

    // --- stream request and connection log (ChannelVideoRequest.cpp) ---
    int BuildVideoRequestLine(uint32_t address, WORD modelKey, const char* streamPath, const char* user,
                              const char* password, std::string* requestLine);
    void LogConnectTarget(uint32_t address);

private:
    friend DWORD ChannelThreadProc(void* param);
    friend class CChannelTestAccess;

    using Handler = void (CChannel::*)(WPARAM wParam, LPARAM lParam);
    struct TMessageEntry
    {
        UINT message;
        Handler handler;
    };
    static const TMessageEntry s_messageMap[];
    static const size_t s_messageMapSize;
    void Dispatch(UINT message, WPARAM wParam, LPARAM lParam);

    // --- thread-message handlers (ChannelMessageMap.cpp lists them) ---
    void OnConnectStation(WPARAM wParam, LPARAM lParam);
    void OnConnectCamera(WPARAM wParam, LPARAM lParam);
    void OnDisconnect(WPARAM wParam, LPARAM lParam);
    void OnTakeSnapshot(WPARAM wParam, LPARAM lParam);
    void OnIntervalSnapshot(WPARAM wParam, LPARAM lParam);
    void OnAlarmSnapshot(WPARAM wParam, LPARAM lParam);
    void OnRefreshJpeg(WPARAM wParam, LPARAM lParam);
    void OnProcessFrames(WPARAM wParam, LPARAM lParam);
    void OnEncodeVideo(WPARAM wParam, LPARAM lParam);
    void OnEncodeAudio(WPARAM wParam, LPARAM lParam);
    void OnRecordSettingsChanged(WPARAM wParam, LPARAM lParam);
    void OnCaptureSizeChanged(WPARAM wParam, LPARAM lParam);
    void OnVideoCodecChanged(WPARAM wParam, LPARAM lParam);
    void OnStreamHeader(WPARAM wParam, LPARAM lParam);
    void OnAudioFormatChanged(WPARAM wParam, LPARAM lParam);
    void OnCaptureNextInput(WPARAM wParam, LPARAM lParam);
    void OnCaptureFormatError(WPARAM wParam, LPARAM lParam);
    void OnAudioFormatReport(WPARAM wParam, LPARAM lParam);
    void OnVideoFormatReport(WPARAM wParam, LPARAM lParam);
    void OnKeepAliveTick(WPARAM wParam, LPARAM lParam);
    // A receive thread is about to start (or could not): its attempt begins (is given up).
    void BeginConnectionAttempt();
    void AbandonConnectionAttempt();
    // The event log lines of an attempt's end that keeps the source, and whether its stop is quiet.
    bool ReportConnectionAttemptEnd(WPARAM who, LPARAM reason);
    void OnCameraCommand(WPARAM wParam, LPARAM lParam);
    // A panel's camera work, answered to the window in lParam (a window gone meanwhile gets nothing).
    void OnLoadPresetNames(WPARAM wParam, LPARAM lParam);
    void OnSetCameraImage(WPARAM wParam, LPARAM lParam);
    void OnReopenEncoder(WPARAM wParam, LPARAM lParam);
    void OnVideoSizeChanged(WPARAM wParam, LPARAM lParam);
    void OnRecordFolderChanged(WPARAM wParam, LPARAM lParam);
    void OnPresetTourStep(WPARAM wParam, LPARAM lParam);
    void OnDayChanged(WPARAM wParam, LPARAM lParam);
    void OnQuitThread(WPARAM wParam, LPARAM lParam);

    // --- the command worker's side (ChannelCameraWorker.cpp), on its thread ---
    void RunCameraRequest(const TCAMERA_REQUEST& request) override;
    void RefuseCameraRequest(const TCAMERA_REQUEST& request) override;
    void RunConnectReads(uint32_t connection, BYTE reads) override;
    bool IsStreamFirstDone() override;
    bool IsCameraSilent() override { return m_cameraSilent.load(); }
    // A command's outcome: one the camera never answered is logged once, until it answers one.
    void NoteCameraAnswer(int cgiResult);
    enum : BYTE
    {
        kConnectReadPresetNames = 1,
        kConnectReadImageSettings = 2,
    };

    // The main window enables the selected channel's camera buttons by its source: every change
    // tells it, since a connect is handled on this thread after the window last looked.
    void SetSourceType(int32_t type);

    // --- network pictures: connect, format changes, processing ---
    void CloseDecoderSession();
    void ReopenDecoder(BYTE codec, WORD width, WORD height, bool always);
    void OnVideoFormat(WPARAM codec, LPARAM size, bool always);
    void SetupTranscoding();
    // Decodes one picture into the next free slot and hands the packet on. *done: the pass ends
    // here (no decoder, or the picture size changed).
    void DecodeVideoFrame(DWORD word, int32_t length, DWORD tick, bool* done);
    // Its steps, and OnProcessFrames' and the connects' (said where they are defined).
    bool DecodePicture(TMEDIA_SESSION* session, int32_t length, DWORD tick, TDECODED_PICTURE* picture);
    DWORD MarkDecodedPicture(DWORD word, const TDECODED_PICTURE& picture);
    bool IsShownPicture(const TDECODED_PICTURE& picture, DWORD word, int32_t length, DWORD tick, bool* done);
    const BYTE* KeepDecodedPicture(const TDECODED_PICTURE& picture, BYTE index, bool slotFree,
                                   const TPICTURE_LAYOUT* layout);
    void DeliverDecodedPicture(TMEDIA_SESSION* session, const TDECODED_PICTURE& picture, const BYTE* luma, DWORD word,
                               int32_t length, DWORD tick);
    bool ReadyToProcess();
    bool FormatChangesAt(DWORD flags);
    bool PassesUndecoded(DWORD word, int32_t length, DWORD tick, WPARAM drain);
    bool OpenConnectionDecoder(BYTE codec);
    bool StartReceiving(int kind, int32_t type);
    void KeepCameraSource(const TCHANNEL_CONFIG& connection, const char* scheme);
    void QueueCameraSettingsReads(WORD model);
    // The scale (1 / 2^shift) an MJPEG camera's picture is decoded at by the JPEG library: the
    // smallest that still fills its pane (0 for a pane at the picture's size or larger, a zoom);
    // -1 where the decoder session decodes it (a transcoded recording, the motion dialog's
    // preview, other codecs).
    int PaneScaleShift() const;
    // Decodes the packet at that scale into the next free slot and hands it on; false, with
    // nothing done, where that does not apply (the decoder session then takes the packet).
    bool DecodeScaledIntoSlot(DWORD word, int32_t length, DWORD tick);
    // The full size's OSD in a picture decoded at 1 / 2^shift of fullWidth x fullHeight: as the
    // full-size stamp looks averaged over the same blocks.
    void DrawOsdScaled(BYTE* yPlane, int32_t stride, int32_t fullWidth, int32_t fullHeight, int shift);
    // The newest picture decoded again from its JPEG at full size, with its OSD, as JPEG into the
    // cache.
    int32_t EncodeScaledSlotPicture(int quality);
    int QueueFrame(const BYTE* data, DWORD word, int32_t bytesNow, int32_t totalBytes, DWORD tick);
    // One event-log line of what the connection that ended lost or mended, when it did.
    void LogConnectionCounts();
    // The frames a connection that ended left in the queue go on (undecoded where the decoder
    // is behind) before the queue is emptied: what the receive thread took is recorded.
    void DrainQueue();
    // Into the audio ring that feeds the encoder; a write over unread sound is logged once per
    // connection (all of them are counted).
    void WriteAudioRing(const BYTE* data, int32_t length);
    void NoteAudioOverflow();
    // Decoded sound of the camera's rate into the audio transcoder, converted in pieces so that a
    // block of any length goes in whole; and silence for samples the camera's stamps miss.
    void TranscodeSound(const BYTE* pcm, int32_t bytes, int32_t playedRate, DWORD word);
    void TranscodeSilence(int64_t samples, DWORD word);
    // Encodes every whole frame the audio ring holds, each stamped by the sound's own time.
    void EncodeSoundFrames(DWORD word);
    void DeliverUndecoded(DWORD word, int32_t length, DWORD tick);
    void NotePictureRate(DWORD ms);
    bool HoldSizeChangeKey(DWORD word, int32_t length, DWORD tick);
    bool DecodeHeldSizeChangeKey();
    void ForgetHeldSizeChangeKey();
    bool IsBehind(BYTE videoFrames, BYTE frames);
    void RequestProcessing();
    void RequestProcessingIfQueued();
    bool OfferSlotToDecoder(TMEDIA_SESSION* session, BYTE index, TPICTURE_LAYOUT* layout);
    bool InSlotMemory(const BYTE* p) const;
    // The decoder's newest picture (m_unslottedPicture) as JPEG into the cache, with the OSD a slot
    // would carry.
    int32_t EncodeUnslottedPicture(int quality);
    void DecodeAudioFrame(DWORD word, int32_t length, DWORD tick);
    // A packet to the recording (or the pre-record) and the clients; `tick`: when it is shown.
    void DeliverPacket(const BYTE* data, int32_t length, DWORD word, DWORD tick);
    // DeliverPacket under the channel lock, for the decode steps that run without it.
    void DeliverLocked(const BYTE* data, int32_t length, DWORD word, DWORD tick);
    // Into the pre-record buffer (its window `seconds`) at `tick`: a video frame makes it, sound
    // goes only where one exists. What it drops for want of room is counted.
    void PutPreRecord(const BYTE* data, int32_t length, DWORD word, WORD seconds, DWORD tick);
    // The pre-record buffer into a file just opened, which takes over its start time; nothing
    // for a file that continues another (a file change) or has had it.
    void FlushPreRecord();
    // The codec the recording's video is transcoded into (a network source): the wanted one when
    // its encoder opens at the picture size, else the container's own, else none (recorded as
    // sent). The session's transcoder is open for the codec returned.
    BYTE OpenRecordTranscoder(TMEDIA_SESSION* session, BYTE container, BYTE wanted, WORD kbps);
    // A local device's encoder session for the settings, with the container's own video codec,
    // then Motion JPEG, where the chosen one does not open at the capture size; null when none does.
    TMEDIA_SESSION* OpenEncoderOrFallback(TENCODER_SETTINGS* settings);
    // Logged once per kind: the recording is made with `used` where `wanted` cannot be encoded.
    void ReportVideoFallback(BYTE container, BYTE wanted, BYTE used, const TRECORD_CODECS& recorded, int32_t width,
                             int32_t height);
    // No file is opened: nothing the channel encodes can be recorded (logged once, captioned).
    // Cleared (and the caption too) once a file opens.
    void ReportNotRecording(BYTE container, BYTE video, int32_t width, int32_t height);
    void ClearNotRecording();
    // The local encoder: opened and closed under the channel lock.
    void OpenLocalEncoder();
    void CloseLocalEncoder();
    bool ConvertCapturedPicture(TFRAME_SLOT& slot, const BYTE* p1, const BYTE* p2, const BYTE* p3, int32_t w,
                                int32_t h, int32_t stride, int32_t size, BYTE code);
    BYTE NextCaptureDuration(DWORD clock);
    int32_t EncodeAudioChunks(int32_t chunks, bool toPreRecord, bool streamWanted, bool rtspWanted);
    // Recording (segment rotation) and motion detection, before and after a picture is delivered.
    void CheckRecordSegment();
    // A file change (segment, day or folder) waits for the next video key frame of the recording:
    // the old file takes every packet before it and the new one starts with it.
    void RequestRecordFileChange(BYTE change);
    // Before each packet goes into the open file: a waiting change, if the packet can begin it.
    void ChangeRecordFileBefore(bool video, bool key);
    // 1 when a new file was handed to the record writer to open (a failing open is the
    // writer's to report; the channel learns of it from NoteLostRecordFile).
    int StartRecordFile();
    // Clears the open flag and has the writer close the file (`lateSound`: after the sound to come).
    void CloseRecordFile(bool lateSound = false);
    DWORD SoundTailWaitLeft(); // a stopped file's wait for its late sound, kept by the channel's thread
    void EndSoundTailIfOver(DWORD asked, DWORD left, bool woken);
    // The channel's file writer, made when first needed (channel thread).
    CRecordWriter& FileWriter();
    // Hands one packet, shown at `tick`, to the writer. A write the file could not take fails the
    // recording: the writer closes and reports it; the packet after NoteLostRecordFile opens anew.
    void WriteRecordPacket(const BYTE* data, int32_t length, bool video, bool key, DWORD tick);
    // Takes the writer's word that it gave up the open file: the channel then holds none.
    void NoteLostRecordFile();
    void RunMotionStep(const TDECODED_PICTURE& picture, const BYTE* luma, int32_t width, int32_t height);
    // The motion step of one picture: detection, its start and end entries and alarm senders, or
    // the values for the settings dialog while detection is off.
    void RunMotionStep(const BYTE* luma, int32_t stride, int32_t width, int32_t height, int shift = 0);
    // "<recording folder>\Snapshot\CH<nn>_<time part>".
    std::string SnapshotFileName(const std::string& recordFolder, const std::string& timePart) const;
    // Hands the picture to the record writer for its file; false when it cannot be written (no
    // recording folder, no picture, or the writer's queue is full). `logged`: the writer logs the
    // outcome.
    bool SaveSnapshotFile(const std::string& recordFolder, const std::string& timePart, const BYTE* jpeg,
                          int32_t length, bool logged);

    // The render entries of the two kinds of source: each takes the next ready slot in fill
    // order, writes it into the surface (when the sizes match) and reports its size.
    int ShowDecodedPicture(BYTE* surface, BYTE displayFormat, int32_t* width, int32_t* height, int32_t pitch,
                           TPANE_SHOW_SIZE* show);
    int ProcessCapturedFrame(BYTE* surface, BYTE displayFormat, int32_t* width, int32_t* height, int32_t pitch,
                             TPANE_SHOW_SIZE* show);

    // --- picture slots: each holds the slot guard ---
    void AllocSlots(int32_t width, int32_t height, int32_t bytes, int32_t stride);
    void ResizeSlot(int slot, int32_t width, int32_t height, int32_t bytes, int32_t stride);
    void FreeSlots();
    // Writes the slot's picture into the surface when the surface has its size, and reports the
    // size; 0 when the slot has no buffer. The caller owns the slot by its state.
    int PaintSlot(int slot, BYTE* surface, BYTE displayFormat, int32_t* width, int32_t* height, int32_t pitch,
                  TPANE_SHOW_SIZE* show = nullptr);
    // A w x h picture into a surface of its size, at the pane's size when `show` asks for less.
    static void ConvertForPane(BYTE displayFormat, BYTE* surface, int32_t pitch, const BYTE* y, const BYTE* u,
                               const BYTE* v, int32_t yStride, int32_t uvStride, int32_t width, int32_t height,
                               TPANE_SHOW_SIZE* show);

    // A tour cycle ended: one cycle fewer to run, and the main window is told.
    void EndTourCycle();

    void DrawNameStamp(BYTE* yPlane, int32_t pitch, int32_t width, int32_t height);
    void DrawDateTime(BYTE* yPlane, int32_t pitch, int32_t width, int32_t height);

    // --- identity, thread and lock ---
    int32_t m_channelIndex = 0;
    DWORD m_threadId = 0;
    HANDLE m_thread = nullptr;
    std::atomic<int32_t> m_stop{0}; // w: GUI (Stop); r: channel
    CMutex m_lock;
    std::atomic<BYTE> m_lastPaneStatus{kPaneStatusShown}; // w: render; r: render, capture

    // --- source ---
    std::atomic<int32_t> m_sourceType{SOURCE_NONE}; // w: src; r: any
    // These three w: src (m_sharedInput: GUI's capture start); r: capture, channel, GUI
    std::atomic<int32_t> m_captureDevice{-1};
    std::atomic<int32_t> m_audioCaptureDevice{-1};
    std::atomic<int32_t> m_sharedInput{0};
    mutable std::mutex m_connectionLock; // m_connection, m_sourceConnection and m_digest, copied in and out only
    TCHANNEL_CONFIG m_connection{};
    TCHANNEL_CONFIG m_sourceConnection{};
    std::string m_sourceText;
    std::atomic<bool> m_receiveStop{true}; // the camera links' stop; w: src; r: receive, worker, channel
    HANDLE m_receiveThread = nullptr;      // channel thread only
    std::atomic<bool> m_receiveRunning{false}; // started, not yet joined; w: src; r: GUI (NeedsReconnect)
    mutable std::mutex m_retryLock;            // a leaf lock
    CSourceRetry m_retry;                      // under m_retryLock
    CH264Session* m_stationLink = nullptr;
    std::unique_ptr<CFrameQueue> m_frameQueue;
    // intake
    std::atomic<int32_t> m_synced{0};   // w: receive, channel (drain), src; r: receive, channel
    std::atomic<int32_t> m_dataSeen{0}; // w: receive (first data), src; r: worker, channel
    CIntakeCounters m_intake;
    uint32_t m_audioOverflowsSeen = 0; // the channel thread's
    CCameraClock m_cameraClock;  // the receive thread's, for pictures and sound, started anew with each connection's data
    std::atomic<int> m_newTimelineReported{0}; // the camera's clock jumped, and the log was told; the receive thread's
    std::atomic<bool> m_soundStamped{false}; // the camera stamps its sound; w: receive; r: channel
    std::atomic<double> m_soundScale{1.0};   // station ms per ms of its sound (CCameraClock::SoundScale); as above
    CLockedValue<TPicturesRun> m_picturesRun; // the clock's as the last sound came, where sound begins; as above
    std::atomic<bool> m_soundStretched{false}; // transcoded sound played at that scale; w: channel; r: receive, channel
    std::atomic<DWORD> m_lastHeardTick{0}; // the last frame or connect; w: receive, channel, src; r: channel
    DWORD m_keepAliveHeard = 0;      // the keep-alive's (channel thread): the heard tick its last check saw
    int m_keepAliveQuietChecks = 0;  // and the checks in a row that saw it unchanged
    BYTE m_wordBytesCollected = 0;
    BYTE m_wordBytes[4] = {};
    DWORD m_payloadToCome = 0;
    // processing
    std::atomic<int32_t> m_decodedKey{0}; // these two w: channel, src; r: channel
    std::atomic<int32_t> m_sizeLocked{0};
    BYTE m_processingPass = 0;
    std::atomic<int32_t> m_processPending{0}; // one UM_PROCESS_FRAMES; w: receive, render, channel; r: render
    // Format reports posted (receive) and handled (channel; receive when its post failed); r: channel.
    std::atomic<uint32_t> m_formatReportsPosted{0};
    std::atomic<uint32_t> m_formatReportsHandled{0};
    bool m_decodeToKeyFrame = false; // catching up: pictures pass undecoded up to a key frame
    // The key frame that began a new picture size, held back from the old size's decoder and file
    // until both are opened anew at its size; processing waits while the change is on its way.
    std::vector<BYTE> m_sizeChangeKey;
    DWORD m_sizeChangeWord = 0;
    DWORD m_sizeChangeTick = 0;
    bool m_sizeChangePending = false;
    CCatchUpWatch m_catchUp;         // a transcoded recording's decoder against its camera
    TAUDIO_RESAMPLER m_resampler{};
    CSoundTimeline m_soundTimeline{kTranscodeSampleRate}; // the audio transcoder's input

    // --- codec sessions and frame words ---
    std::atomic<TMEDIA_SESSION*> m_encoderSession{nullptr}; // w: src, channel; r: any
    TENCODER_SETTINGS m_encoderSettings{};
    std::atomic<TMEDIA_SESSION*> m_decoderSession{nullptr}; // w: channel, src; r: any
    TDECODER_SETTINGS m_decoderSettings{};
    std::vector<BYTE> m_videoConfig; // the settings' configuration pointers refer to these
    std::vector<BYTE> m_audioConfig;
    int32_t m_audioFrameBytes = 0;
    BYTE m_audioTranscodeTarget = 0;
    BYTE m_videoTranscodeTarget = 0;
    TFRAME_WORD m_videoWord = FRAME_WORD_VIDEO;
    TFRAME_WORD m_audioWord = 0;
    std::atomic<BYTE> m_forceKey{0};         // w: servers (a new client), channel; r: channel
    std::atomic<int32_t> m_audioPresent{0};  // these two w: channel, src; r: any
    std::atomic<int32_t> m_videoPresent{0};
    std::atomic<uint32_t> m_picturesDecoded{0}; // w: channel; r: receive, channel

    // --- buffers and picture ring ---
    std::unique_ptr<BYTE[]> m_packetBuffer;
    int32_t m_packetBufferSize = 0;
    std::unique_ptr<BYTE[]> m_audioBuffer;
    std::unique_ptr<BYTE[]> m_resampleBuffer; // sound on its way to the audio transcoder
    std::unique_ptr<BYTE[]> m_convertBuffer;
    int32_t m_convertBufferSize = 0;
    std::unique_ptr<CAudioRingBuffer> m_audioRing;
    CCaptureSoundClock m_capturedSound; // a local device's sound into and out of m_audioRing
    TFRAME_SLOT m_slots[kFrameSlotCount];
    CCriticalSection m_slotGuard;
    std::atomic<BYTE> m_captureSlot{0};   // w: the filler (channel, or capture), src; r: the filler
    std::atomic<BYTE> m_renderSlot{0};    // w: render, src; r: render
    std::atomic<BYTE> m_lastShownSlot{0}; // w: channel (decoded), render (captured), src; r: channel
    // Counts the pictures that became the channel's newest: m_lastShownSlot's, or the decoder's own
    // when no slot was free for it (the grid paints fewer pictures than a fast camera sends).
    std::atomic<uint32_t> m_newestPictures{0}; // w: channel (decoded), render (captured); r: channel, servers
    // The newest picture is the decoder's, not a slot's: its planes stay valid until the next decode
    // or the session's close. Channel thread only.
    bool m_unslottedNewest = false;
    TDECODED_PICTURE m_unslottedPicture{};
    // The size the pane shows the picture at (width << 16 | height; 0: its own size or none), from
    // the render pass: an MJPEG camera's pictures are decoded as small as that allows.
    std::atomic<uint32_t> m_paneShowSize{0}; // w: render; r: channel
    // The newest picture's JPEG when a slot holds it decoded at a scale (the current picture is
    // then decoded from it at full size), and the full-size luma rows its OSD is stamped through.
    // Channel thread only.
    std::vector<BYTE> m_scaledJpeg;
    std::vector<BYTE> m_osdScratch;
    DWORD m_captureClock = 0;
    int32_t m_captureCarry = 0;
    std::atomic<int32_t> m_framesSinceTick{0}; // w: receive, capture, tick (takes), src; r: tick
    std::atomic<uint32_t> m_slotOverruns{0}; // decoded pictures with no free slot; w: channel; r: any
    std::atomic<BYTE> m_frameRate{0};        // w: tick; r: render
    CChannelJpegCache m_jpegCache; // of m_newestPictures' count
    std::unique_ptr<CPreRecordBuffer> m_preRecord;
    std::atomic<uint32_t> m_preRecordDropped{0}; // w: channel; r: any
    bool m_preRecordToFlush = false; // a file opened that begins with the pre-record (channel lock)

    // --- recording ---
    // These five w: GUI (setters, Stop); r: GUI, channel, render (a capture's motion step), alarm, interval
    std::atomic<int32_t> m_manualRecording{0};
    std::atomic<int32_t> m_scheduledRecording{0};
    std::atomic<int32_t> m_motionDetection{0};
    std::atomic<int32_t> m_motionValuesWanted{0};
    std::atomic<int32_t> m_snapshotSchedule{0};
    std::atomic<DWORD> m_segmentStartTick{0}; // when the file began; w: channel, GUI (drive change); r: channel
    std::atomic<int32_t> m_recordFileOpen{0}; // w: channel, src, GUI (TakeRecordWriter); r: GUI, channel
    // The file change that waits for a key frame (kRecordChange*), and since when (tick).
    std::atomic<BYTE> m_recordChange{0}; // w: channel, src; r: channel
    DWORD m_recordChangeSince = 0;
    std::string m_recordFolder;
    // The codecs and container of a recording no container takes (0: none), which is not tried
    // again until they change; channel thread only.
    DWORD m_unrecordableKey = 0;
    std::unique_ptr<CRecordWriter> m_recordWriter; // made with the first file or snapshot
    uint32_t m_recordFileNumber = 0;               // the writer's number of the file open
    // A file the writer gave up is tried again no sooner than this tick, or a drive decision.
    bool m_recordRetryWaits = false;
    DWORD m_recordRetryAt = 0;
    bool m_recordFileHasVideo = false;             // and whether it records video
    CRecordSoundTail m_soundTail; // the sound a stopped file still takes (channel thread)
    std::atomic<DWORD> m_codedSize{0}; // width << 16 | height; w: channel, src; r: GUI
    uint64_t m_videoFallbackKey = 0;   // the fallback last logged (channel thread)
    uint64_t m_notRecordingKey = 0;    // what was last logged as not recordable
    // The recorded pictures' rate lately, which a file of one frame rate takes when it opens;
    // channel thread only.
    CFrameRateWindow m_recordRate;
    // Its rate in thousandths of a picture a second, taken now and then for the live streams.
    std::atomic<uint32_t> m_streamRateMilli{0}; // w: channel; r: servers
    BYTE m_rateNotes = 0;

    // --- motion detection ---
    std::atomic<int32_t> m_motionAlarm{0}; // w: the motion step (channel, render), GUI (Stop); r: any
    std::mutex m_motionLock; // one motion step at a time (the channel or the render thread)
    TMotionState m_motion;   // under the motion lock
    std::atomic<BYTE> m_shownZoneValues[MOTION_ZONES] = {}; // the last step's; w: channel, render; r: GUI
    std::mutex m_previewLock; // held around every call into the preview sink
    IMotionPreview* m_motionPreview = nullptr;
    std::atomic<bool> m_previewAttached{false}; // a sink is set; w: GUI; r: render, channel
    std::vector<BYTE> m_previewCopy;            // the render thread's copy of a captured picture

    // --- snapshots (whole seconds) ---
    time_t m_lastManualSnapshot = 0;
    time_t m_lastTimedSnapshot = 0;

    // --- camera control ---
    std::atomic<DWORD> m_imageValue{0}; // w: worker, GUI (panel, capture start); r: GUI
    TCameraDigestState m_digest;            // under the connection lock
    mutable std::mutex m_presetLock;        // the preset names and their count
    char m_presetNames[kPresetNamesBytes] = {};
    BYTE m_presetCount = 0;
    std::atomic<BYTE> m_tourPosition{0}; // w: worker (steps), channel (connect); r: worker
    std::atomic<DWORD> m_tourDwellSince{0}; // last step, connect or off; w: GUI (tour tick), channel; r: GUI
    std::atomic<BYTE> m_pendingCameraCommands{0}; // w: GUI (+1), channel (-1, connect); r: GUI, channel
    // A connection's serial: its reads keep what they read only while it is the current one.
    std::atomic<uint32_t> m_connectionSerial{0}; // w: src (OnDisconnect); r: worker, channel
    // The camera left a command unanswered (logged) and has answered none since: its commands
    // wait only kSilentCameraWaits. The worker's.
    std::atomic<bool> m_cameraSilent{false};
    // Made with the channel (the receive threads wake it), its thread with the first request.
    std::unique_ptr<CCameraCommandWorker> m_cameraWorker;

    // --- display: written by the render thread only ---
    BYTE m_zoomLeft = 0;
    BYTE m_zoomTop = 0;
    BYTE m_zoomWidth = 100;
    BYTE m_zoomHeight = 100;
    BYTE m_zoomSavedLeft = 0;
    BYTE m_zoomSavedTop = 0;

    // --- stream-client lists: under the channel lock ---
    CKeyFrameGroup m_keyFrameGroup; // where a new stream client starts
    CRecentSound m_recentSound;     // the sound it starts with
    CStreamQueue* m_streamClients[kStreamClientSlots] = {};
    // Each viewer's slot's place and end (none for a client added without a holder).
    CAddressPlaces m_streamPlaces{kStreamSlotsPerHolder, kStreamClientSlots};
    CAddressPlaces::TPlaceId m_streamPlaceIds[kStreamClientSlots] = {};
    std::function<void()> m_streamEnds[kStreamClientSlots];
    CRtspVideoQueue* m_rtspVideoClients[kStreamClientSlots] = {};
    CRtspAudioQueue* m_rtspAudioClients[kStreamClientSlots] = {};
};
