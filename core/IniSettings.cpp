/*
 * Moves the station's settings between the INI file and the globals. The channel keys are listed
 * once in visitor templates, and the visitor passed in, KeyLoader or KeySaver, decides the
 * direction. Loading clears the records first, then reads the channel count, which bounds the loop
 * over the channel sections, and last fits the GUI size to the screen. The recording records are
 * shared between threads: GetChannelsRecordingAs takes g_RecordConfigLock itself, while
 * CopyRecordConfig leaves locking to its caller.
 */
#include "core/IniSettings.h"

#include "core/GuiSizes.h"
#include "core/MonitorList.h"
#include "platform/ui/ScreenSource.h"
#include "core/SettingsPaths.h"
#include "core/StationGlobals.h"
#include "core/TextField.h"
#include "platform/Ini.h"

#include <cstdio>
#include <iterator>
#include <cstring>
#include <string>

BYTE nChConfigNum = 0;
WORD nWebServerPort = 80;
WORD nRtspServerPort = 554;
WORD nH264ServerPort = 17518;
std::atomic<DWORD> bMuteAudOut{0};
BYTE nCurRecDriver = 0;

TCHANNEL_CONFIG g_ChannelConfig[MAX_CHANNELS];
TRECORD_CONFIG g_RecordConfig[MAX_CHANNELS];
CMutex g_RecordConfigLock;

namespace {

constexpr const char* SETTING = "setting";
constexpr DWORD TEXT_READ_SIZE = 1024;
constexpr DWORD PRESET_LIST_READ_SIZE = 100; // 99 characters
constexpr int MAX_PRESET = 30;

// The keys of a channel section, in file order, with their defaults and load limits. The source
// keys are the ones SaveIniSettings writes back.
template <class V>
void VisitSourceKeys(TCHANNEL_CONFIG& c, V& v)
{
    v.Number("status", c.status, 0);
    v.Number("mode", c.mode, 0);
    v.Number("videoin", c.videoin, 0);
    // The last argument is the length limit on loading; KeySaver ignores it, as it ignores the
    // defaults of the numbers.
    v.Text("videoname", c.videoname, 117);
    v.Number("width", c.width, 0);
    v.Number("height", c.height, 0);
    v.Number("framenum", c.framenum, 0);
    v.Number("videosubin", c.videosubin, 0);
    v.Number("audioin", c.audioin, 0);
    v.Text("audioname", c.audioname, 117);
    v.Text("netipaddr", c.netipaddr, 78);
    v.Number("netport", c.netport, 17518);
    v.Number("netchno", c.netchno, 0);
    v.Text("username", c.username, 29);
    v.Text("passwd", c.passwd, 29);
    v.Number("netdomain", c.netdomain, 0);
    v.Number("ipcamera", c.ipcamera, 0);
    v.Number("ipcammodel", c.ipcammodel, 0);
    v.Text("accessname", c.accessname, 127);
    v.Number("accessmode", c.accessmode, 0);
    v.Number("rtspport", c.rtspport, 554);
    v.Number("video_reverse", c.vidreverse, 0);
    v.Number("video_mirror", c.vidmirror, 0);
    v.Number("vidsize", c.vidsize, 0);
    v.Number("audioasf", c.audioasf, 0);
    v.Number("pan_reverse", c.panreverse, 0);
    v.Number("tilt_reverse", c.tiltreverse, 0);
}

// Works with KeyLoader only: KeySaver has no PresetList, so using it here would not compile.
template <class V>
void VisitRecordingKeys(TRECORD_CONFIG& r, V& v)
{
    v.Number("enc_method", r.enc_method, 1);
    v.Number("aud_method", r.aud_method, 4);
    v.Number("bitrate", r.bitrate, 384);
    v.Number("audbitrate", r.audbitrate, 32);
    v.Number("recfile", r.recfile, 1);
    v.Text("chname", r.chname, 16);
    v.Number("haveaudio", r.haveaudio, 0);
    v.Number("osddate", r.osddate, 0);
    v.Number("osdtime", r.osdtime, 1);
    v.Number("videocolor", r.videocolor, 0);
    v.Number("switchrecgap", r.switchrecgap, 3);
    v.Number("bAutoDelRec", r.bAutoDelRec, 0);
    v.Number("nKeepRecDays", r.nKeepRecDays, 0);
    v.Number("nAutoPTZCycles", r.nAutoPTZCycles, 0);
    v.Number("nAutoPTZGap", r.nAutoPTZGap, 0);
    v.PresetList("nAutoPTZList", r.nAutoPTZList);
}

// Turns the zero-based channel into the one-based section name: 0 gives "Channel01", 31 gives
// "Channel32".
void ChannelSection(char (&section)[16], int channel)
{
    std::snprintf(section, sizeof section, "Channel%02d", channel + 1);
}

// The leading decimal number of an entry, as the C library reads it; large values only need to
// stay out of the preset range.
long LeadingNumber(const char* s)
{
    while (*s == ' ' || *s == '\t')
        ++s;
    const bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        ++s;
    long value = 0;
    // Stopping once the value passes MAX_PRESET rules out overflow: "1234" stops at 123, and no
    // input gets beyond 309. Text without digits gives 0, which ends a preset list.
    for (; *s >= '0' && *s <= '9' && value <= MAX_PRESET; ++s)
        value = value * 10 + (*s - '0');
    return negative ? -value : value;
}

// "3,5,31,2" gives 3, 5 and then zeros: the list ends at the first entry outside 1-30, an empty
// entry included.
void ParsePresetList(char (&text)[PRESET_LIST_READ_SIZE], BYTE (&list)[32])
{
    // Each comma becomes a terminator, so every entry can be read and measured as a C string of
    // its own.
    for (char& c : text)
        if (c == ',')
            c = '\0';
    size_t pos = 0;
    // For "12,7" the entries start at 0 and 3; position 5 holds a zero byte, which reads as 0 and
    // ends the list. The check on pos matters when the text fills the buffer, since the step past
    // its terminator then lands on 100.
    for (int i = 0; i < 32 && pos < sizeof text; ++i)
    {
        const long preset = LeadingNumber(text + pos);
        if (preset < 1 || preset > MAX_PRESET)
            break;
        list[i] = static_cast<BYTE>(preset);
        pos += std::strlen(text + pos) + 1;
    }
}

// Visitor that fills fields from one section. It keeps only the pointer to the section name, so
// the name must outlive it.
class KeyLoader
{
public:
    explicit KeyLoader(const char* section) : m_Section(section) {}

    // The value cut to the field's width.
    template <class T>
    void Number(const char* key, T& field, int defaultValue)
    {
        field = static_cast<T>(IniReadInt(m_Section, key, defaultValue, g_IniFilePath));
    }

    template <size_t N>
    void Text(const char* key, char (&field)[N], size_t limit)
    {
        // The default is the empty string, so a missing text key reads as empty. The limit is
        // applied to the full value before it is copied into the field.
        char value[TEXT_READ_SIZE];
        IniReadString(m_Section, key, "", value, sizeof value, g_IniFilePath);
        CopyTextField(field, std::string_view(value, Utf8CutLength(value, limit)));
    }

    // Stores only the valid leading presets and does not clear the rest of the list; the zeros
    // after them come from the memset in LoadIniSettings.
    void PresetList(const char* key, BYTE (&list)[32])
    {
        char text[PRESET_LIST_READ_SIZE] = {};
        IniReadString(m_Section, key, "", text, sizeof text, g_IniFilePath);
        ParsePresetList(text, list);
    }

private:
    const char* m_Section;
};

// Visitor that writes fields to one section. Its methods take the same arguments as KeyLoader's,
// so one key list serves both; the default or limit goes unused.
class KeySaver
{
public:
    explicit KeySaver(const char* section) : m_Section(section) {}

    // Written as "%ld" of the field's own value: signed fields signed, the others unsigned.
    template <class T>
    void Number(const char* key, const T& field, int)
    {
        const std::string text = std::to_string(static_cast<long long>(field));
        IniWriteString(m_Section, key, text.c_str(), g_IniFilePath);
    }

    template <size_t N>
    void Text(const char* key, const char (&field)[N], size_t)
    {
        const std::string text(FieldText(field));
        IniWriteString(m_Section, key, text.c_str(), g_IniFilePath);
    }

private:
    const char* m_Section;
};

// The family of each container, by REC_FILE_* index.
constexpr int kContainerFamily[] = {
    0, REC_FAMILY_MP4_MOV, REC_FAMILY_MP4_MOV, REC_FAMILY_FLV_SWF,
    REC_FAMILY_FLV_SWF, REC_FAMILY_ASF_WMV, REC_FAMILY_ASF_WMV,
};

// Gives 0 for container 0 and for values past the table, which a hand-edited file can hold. No
// family has that number.
int ContainerFamily(BYTE container)
{
    return container < std::size(kContainerFamily) ? kContainerFamily[container] : 0;
}

// The load and the store are each atomic, but the copy as a whole is not one atomic step. The
// const_cast is there because atomic_ref is made on a non-const object; the source is only read.
template <class T> void CopyAtomically(T& to, const T& from)
{
    std::atomic_ref<T>(to).store(std::atomic_ref<T>(const_cast<T&>(from)).load());
}

void WriteSettingNumber(const char* key, long long value)
{
    IniWriteString(SETTING, key, std::to_string(value).c_str(), g_IniFilePath);
}

} // namespace

void LoadIniSettings()
{
    CIniReadSnapshot snapshot(g_IniFilePath); // every key from one reading of the file
    // Channels that are not loaded stay zero because of this, and so do the unused ends of the
    // preset lists.
    std::memset(g_ChannelConfig, 0, sizeof g_ChannelConfig);
    std::memset(g_RecordConfig, 0, sizeof g_RecordConfig);

    KeyLoader setting(SETTING);
    setting.Number("nChConfigNum", nChConfigNum, 0);
    // Keeps the later loops inside the arrays. The value has already been cut to a BYTE: 40
    // becomes MAX_CHANNELS here, but 256 has become 0.
    if (nChConfigNum > MAX_CHANNELS)
        nChConfigNum = MAX_CHANNELS;
    setting.Number("nWebServerPort", nWebServerPort, 80);
    setting.Number("nRtspServerPort", nRtspServerPort, 554);
    setting.Number("nH264ServerPort", nH264ServerPort, 17518);
    setting.Number("bOverlay", g_SystemConfig.bOverlay, 1);
    setting.Number("bFccyuy2", g_SystemConfig.bFccyuy2, 1);
    setting.Number("nStartMonitor", g_SystemConfig.nStartMonitor, 1);
    setting.Number("nStartGuiSize", g_SystemConfig.nStartGuiSize, GUI_SIZE_DEFAULT);
    // Read into a plain DWORD first, because Number assigns a value of the field's own type and an
    // atomic cannot be assigned from another atomic.
    DWORD mute = 0;
    setting.Number("bMuteAudOut", mute, 0);
    bMuteAudOut.store(mute);
    setting.Number("nCurRecDriver", nCurRecDriver, 0);

    // A configured channel whose keys are missing gets the listed defaults, such as bitrate 384,
    // unlike the all-zero records past the count.
    for (int i = 0; i < nChConfigNum; ++i)
    {
        char section[16];
        ChannelSection(section, i);
        KeyLoader channel(section);
        VisitSourceKeys(g_ChannelConfig[i], channel);
        VisitRecordingKeys(g_RecordConfig[i], channel);
    }

    g_StartMonitor = g_SystemConfig.nStartMonitor;

    // If both stay 0, no size fits and ChooseGuiSize returns 0.
    int width = 0;
    int height = 0;
    GetScreenSource().PrimaryScreenSize(width, height);
    g_SystemConfig.nStartGuiSize = ChooseGuiSize(g_SystemConfig.nStartGuiSize, width, height);
    g_GuiSizeIndex = g_SystemConfig.nStartGuiSize;
}

BOOL SaveIniSettings()
{
    CIniWriteBatch batch(g_IniFilePath); // one file replacement instead of one per key
    WriteSettingNumber("nChConfigNum", nChConfigNum);
    WriteSettingNumber("bOverlay", g_SystemConfig.bOverlay);
    WriteSettingNumber("bFccyuy2", g_SystemConfig.bFccyuy2);
    WriteSettingNumber("nCurRecDriver", nCurRecDriver);
    // The second bound protects the array should the global count be set too high after loading.
    for (int i = 0; i < nChConfigNum && i < MAX_CHANNELS; ++i)
    {
        char section[16];
        ChannelSection(section, i);
        KeySaver channel(section);
        VisitSourceKeys(g_ChannelConfig[i], channel);
    }
    // Must come after the last key; the results of the single writes are dropped, so this is the
    // only one reported.
    return batch.End();
}

// The return value says nothing about the file: the new mode applies in memory before anything is
// written.
int SetDisplayMode(BYTE overlay, BYTE yuy2)
{
    g_SystemConfig.bOverlay = overlay;
    g_SystemConfig.bFccyuy2 = yuy2;
    CIniWriteBatch batch(g_IniFilePath);
    WriteSettingNumber("bOverlay", overlay);
    WriteSettingNumber("bFccyuy2", yuy2);
    return 1;
}

int IsOverlayEnabled()
{
    return g_SystemConfig.bOverlay != 0 ? 1 : 0;
}

void DisableOverlay()
{
    g_SystemConfig.bOverlay = 0;
}

void CopyRecordConfig(TRECORD_CONFIG& to, const TRECORD_CONFIG& from)
{
    // Every field by name, so one added to the record fails here rather than going uncopied.
    static_assert(sizeof(TRECORD_CONFIG) == 72);
    to.enc_method = from.enc_method;
    to.aud_method = from.aud_method;
    to.bitrate = from.bitrate;
    to.audbitrate = from.audbitrate;
    std::memcpy(to.chname, from.chname, sizeof to.chname);
    to.osddate = from.osddate;
    to.osdtime = from.osdtime;
    to.haveaudio = from.haveaudio;
    to.recfile = from.recfile;
    // Other threads may change this field and the tour fields below without the lock, so these are
    // copied atomically; the plain copies rely on the lock.
    CopyAtomically(to.videocolor, from.videocolor);
    to.switchrecgap = from.switchrecgap;
    to.bAutoDelRec = from.bAutoDelRec;
    to.nKeepRecDays = from.nKeepRecDays;
    CopyAtomically(to.nAutoPTZCycles, from.nAutoPTZCycles);
    CopyAtomically(to.nAutoPTZGap, from.nAutoPTZGap);
    // Atomic per entry only, so a list being changed meanwhile can arrive with old and new entries
    // mixed.
    for (size_t i = 0; i < sizeof to.nAutoPTZList; ++i)
        CopyAtomically(to.nAutoPTZList[i], from.nAutoPTZList[i]);
}

DWORD GetChannelsRecordingAs(int family)
{
    // Also refuses 0, which would otherwise match every channel whose container has no family.
    if (family < REC_FAMILY_MP4_MOV || family > REC_FAMILY_FLV_SWF)
        return 0;
    // Held over the whole scan, so the main thread cannot replace records halfway through the
    // mask.
    CScopedLock lock(g_RecordConfigLock);
    DWORD mask = 0;
    // With channels 0 and 2 in the family the mask is 1 + 4 = 5.
    for (int i = 0; i < g_ChannelCount && i < MAX_CHANNELS; ++i)
        if (ContainerFamily(g_RecordConfig[i].recfile) == family)
            mask |= 1u << i;
    return mask;
}

DWORD IniReadString(const char* section, const char* key, const char* defaultValue, char* buffer,
                    DWORD size, const char* path)
{
    return GetPrivateProfileString(section, key, defaultValue, buffer, size, path);
}

// The result is unsigned, so a negative value would arrive wrapped; the cast in KeyLoader::Number
// turns it back for a signed field.
UINT IniReadInt(const char* section, const char* key, int defaultValue, const char* path)
{
    return GetPrivateProfileInt(section, key, defaultValue, path);
}

BOOL IniWriteString(const char* section, const char* key, const char* value, const char* path)
{
    return WritePrivateProfileString(section, key, value, path);
}
