// The recording settings button (1000): the recording format dialog, then every running channel's
// recording keys into the INI file, the new encoder values to each channel, one event-log entry.
#include "mainwnd/RecordSettingsCommand.h"

#include "channel/Channel.h"
#include "channel/ChannelGlobals.h"
#include "channel/RecordRules.h"
#include "channel/media/RecordingProbe.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/SettingsPaths.h"
#include "core/StationGlobals.h"
#include "mainwnd/MainDlg.h"
#include "platform/Ini.h"
#include "platform/LangStrings.h"
#include "platform/ui/MessageBox.h"
#include "settings/RecordFormatDlg.h"
#include "view/controls/SkinButton.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr UINT ID_RECORD_SETTINGS = 1000;
constexpr UINT kRecordSettingsChanged = 424;
constexpr UINT kCaptionError = 179;

std::string Number(unsigned value)
{
    return std::to_string(value);
}

// The twelve keys in the order the section lists them; false when one could not be written.
bool WriteRecordKeys(const char* section, const TRECORD_CONFIG& r)
{
    const std::string name(r.chname, strnlen(r.chname, sizeof r.chname));
    const std::pair<const char*, std::string> keys[] = {
        {"enc_method", Number(r.enc_method)},   {"aud_method", Number(r.aud_method)},
        {"bitrate", Number(r.bitrate)},         {"audbitrate", Number(r.audbitrate)},
        {"recfile", Number(r.recfile)},         {"chname", name},
        {"haveaudio", Number(r.haveaudio)},     {"osddate", Number(r.osddate)},
        {"osdtime", Number(r.osdtime)},         {"switchrecgap", Number(r.switchrecgap)},
        {"bAutoDelRec", Number(r.bAutoDelRec)}, {"nKeepRecDays", Number(r.nKeepRecDays)},
    };
    bool written = true;
    for (const auto& [key, value] : keys)
        written = IniWriteString(section, key, value.c_str(), g_IniFilePath) != FALSE && written;
    return written;
}

bool ChannelPictureSize(int channel, int* width, int* height)
{
    const CChannel* c = channel >= 0 && channel < MAX_CHANNELS ? g_Channels[channel].load() : nullptr;
    int32_t w = 0;
    int32_t h = 0;
    if (c == nullptr || !c->GetCodedPictureSize(&w, &h))
        return false;
    *width = w;
    *height = h;
    return true;
}

bool RecordingWorks(BYTE container, BYTE video, BYTE audio, int width, int height)
{
    // A name of the container's, as the recording muxer picks containers by name.
    return MediaRecordingWorks(RecordFileName(container, SYSTEMTIME{}).c_str(), video, audio, width, height);
}

const TRECORD_ENCODER_QUERY kStationEncoders = {ChannelPictureSize, RecordingWorks};

// The asker ahead: one worker at start-up, so that the dialog's first opening finds the answers
// instead of opening encoders on the GUI thread.
constexpr auto kPictureSizeWait = std::chrono::seconds(30);
constexpr auto kPictureSizePoll = std::chrono::milliseconds(250);

struct TQUESTIONS_AHEAD
{
    std::mutex mutex;
    std::condition_variable stopped;
    std::atomic<bool> stop{false};
    std::thread worker;

    ~TQUESTIONS_AHEAD() { Stop(); }
    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop.store(true);
        }
        stopped.notify_all();
        if (worker.joinable())
            worker.join();
    }
    // False once stopped; otherwise after the wait.
    bool Wait(std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return !stopped.wait_for(lock, wait, [this] { return stop.load(); });
    }
};

TQUESTIONS_AHEAD g_questionsAhead;

bool AskingGoesOn()
{
    return !g_questionsAhead.stop.load();
}

bool RecordingWorksAhead(BYTE container, BYTE video, BYTE audio, int width, int height)
{
    AskMediaRecordingWorksAhead(RecordFileName(container, SYSTEMTIME{}).c_str(), video, audio, width, height,
                                g_questionsAhead.stop);
    return true; // the answer is kept for the dialog; the asker wants none
}

const TRECORD_ENCODER_QUERY kEncodersAhead = {ChannelPictureSize, RecordingWorksAhead};

void AskQuestionsAhead(int channelCount)
{
    for (int n = 0; n < channelCount && n < MAX_CHANNELS; ++n) {
        // A channel's size is known from its first picture; one that has none by then is asked
        // about at the size the dialog assumes for it.
        const auto giveUp = std::chrono::steady_clock::now() + kPictureSizeWait;
        int width = 0;
        int height = 0;
        while (!ChannelPictureSize(n, &width, &height) && g_Channels[n].load() != nullptr &&
               std::chrono::steady_clock::now() < giveUp) {
            if (!g_questionsAhead.Wait(kPictureSizePoll))
                return;
        }
        CRecordFormatDlg::AskAhead(kEncodersAhead, n, &AskingGoesOn);
        if (!AskingGoesOn())
            return;
    }
}

} // namespace

void StartAskingRecordingQuestionsAhead()
{
    if (g_questionsAhead.worker.joinable())
        return;
    g_questionsAhead.stop.store(false);
    g_questionsAhead.worker = std::thread(&AskQuestionsAhead, static_cast<int>(g_ChannelCount));
}

void StopAskingRecordingQuestionsAhead()
{
    g_questionsAhead.Stop();
}

const TRECORD_ENCODER_QUERY* StationEncoderQuery()
{
    return &kStationEncoders;
}

WPARAM RecordSettingsWParam(BYTE videoCodec, BYTE audioCodec, BYTE container)
{
    return static_cast<WPARAM>(videoCodec) | static_cast<WPARAM>(audioCodec) << 8 |
           static_cast<WPARAM>(container) << 16;
}

LPARAM RecordSettingsLParam(WORD videoKbps, WORD audioKbps)
{
    return static_cast<LPARAM>(static_cast<DWORD>(videoKbps) | static_cast<DWORD>(audioKbps) << 16);
}

void CMainDlg::OnRecordSettings()
{
    CRecordFormatDlg dialog(nullptr, StationEncoderQuery());
    if (dialog.DoModal() == static_cast<int>(IDOK)) {
        // One replacement of the file for all channels: a failure leaves it as it was.
        CIniWriteBatch batch(g_IniFilePath);
        bool written = true;
        for (int i = 0; i < g_ChannelCount && i < MAX_CHANNELS; ++i) {
            char section[16];
            std::snprintf(section, sizeof section, "Channel%02d", i + 1);
            const TRECORD_CONFIG& r = g_RecordConfig[i];
            written = WriteRecordKeys(section, r) && written;
            if (g_Channels[i].load() != nullptr)
                PostToChannel(i, UM_RECORD_SETTINGS_CHANGED, RecordSettingsWParam(r.enc_method, r.aud_method, r.recfile),
                              RecordSettingsLParam(r.bitrate, r.audbitrate));
        }
        written = batch.End() != FALSE && written;
        if (written) {
            WriteEventLog(EVENTLOG_SYSTEM, 0, LoadLangString(kRecordSettingsChanged));
        } else {
            const std::string text = LoadLangString(RECORD_SETTINGS_NOT_SAVED_TEXT);
            WriteEventLog(EVENTLOG_SYSTEM, 0, text);
            ShowMessageBoxText(kCaptionError, text);
        }
    }
    if (CSkinButton* button = Button(ID_RECORD_SETTINGS))
        button->CancelHover();
}
