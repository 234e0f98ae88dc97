/*
 * Turns the settings into text and back, driven by the tables kBackupGlobals and kBackupRecords,
 * whose keys give each field's offset, size and form. Import looks up every known key in the text
 * instead of walking its lines, so the order of the lines is free, unknown keys are ignored and a
 * missing key leaves its field alone. Globals are imported first because nChConfigNum bounds the
 * channel loops, then the records, and the camera models last. WriteImportedIniKeys afterwards
 * copies chosen live values to the ini file.
 */
#include "settings/SettingsBackupFile.h"

#include "core/CodecNames.h"
#include "core/IniSettings.h"
#include "core/SettingsPaths.h"
#include "settings/SettingsBackupKeys.h"
#include "settings/SettingsBackupParser.h"
#include "sources/CameraTable.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace {

constexpr char kLineStart[] = "#####";
constexpr char kLineEnd[] = "\r\r\n";
constexpr char kRecordSeparator[] = "*****";
constexpr size_t kModelNameSize = 256;

// Bytes and 16-bit fields are unsigned, 32-bit fields signed.
int64_t ReadField(const BYTE* field, size_t size)
{
    // memcpy, because a field found by byte offset need not be aligned for its type. Any size
    // other than 1 or 2 is read as four bytes. Two bytes FF FF give 65535, four of them give -1.
    switch (size) {
    case 1:
        return *field;
    case 2: {
        WORD v;
        std::memcpy(&v, field, sizeof v);
        return v;
    }
    default: {
        int32_t v;
        std::memcpy(&v, field, sizeof v);
        return v;
    }
    }
}

// Keeps the low bits of the value: 300 in a one-byte field becomes 44, and -1 in a four-byte field
// sets all bits, which ReadField returns as -1 again. Range checks are the caller's task.
void StoreField(BYTE* field, size_t size, int64_t value)
{
    const auto bits = static_cast<uint64_t>(value);
    if (size == 1) {
        *field = static_cast<BYTE>(bits);
    } else if (size == 2) {
        const auto v = static_cast<WORD>(bits);
        std::memcpy(field, &v, sizeof v);
    } else {
        const auto v = static_cast<DWORD>(bits);
        std::memcpy(field, &v, sizeof v);
    }
}

// A text that fills its field has no closing null, so the search stops at size. The result points
// into the record and lasts only as long as the record does.
std::string_view FieldText(const BYTE* field, size_t size)
{
    const char* text = reinterpret_cast<const char*>(field);
    return std::string_view(text, strnlen(text, size));
}

// Channels count from 0 in memory and from 1 in the file: channel 2 of a per-channel record gives
// the record's name followed by "_03*****". Export and import both build their keys here, which
// keeps the two in step.
std::string KeyPrefix(const TBACKUP_RECORD& record, int channel)
{
    std::string prefix = record.name;
    if (record.perChannel) {
        char number[16];
        std::snprintf(number, sizeof number, "_%02d", channel + 1);
        prefix += number;
    }
    return prefix + kRecordSeparator;
}

using NameOf = int (*)(BYTE, char*);
using IndexOf = BYTE (*)(const char*);

// Called for the two codec forms and Container only; the default branch is Container's.
// IndexFunction below pairs the same forms with the reverse lookups, so a new named form needs a
// case in both.
NameOf NameFunction(EBackupForm form)
{
    switch (form) {
    case EBackupForm::VideoCodec:
        return &VideoCodecName;
    case EBackupForm::AudioCodec:
        return &AudioCodecName;
    default:
        return &ContainerName;
    }
}

IndexOf IndexFunction(EBackupForm form)
{
    switch (form) {
    case EBackupForm::VideoCodec:
        return &VideoCodecIndexFromName;
    case EBackupForm::AudioCodec:
        return &AudioCodecIndexFromName;
    default:
        return &ContainerIndexFromName;
    }
}

// The value text of a key, or false when the key is left out of the file.
bool ExportValue(const TBACKUP_KEY& key, const BYTE* record, std::string* out)
{
    const BYTE* field = record + key.offset;
    switch (key.form) {
    case EBackupForm::Number:
        *out = std::to_string(ReadField(field, key.size));
        return true;
    case EBackupForm::Text:
        *out = FieldText(field, key.size);
        return true;
    case EBackupForm::List:
        for (int i = 0; i < key.count; ++i)
            *out += "?????" + std::to_string(field[i]);
        return true;
    case EBackupForm::Matrix:
        // Rows lie rowWidth bytes apart, but only the first items cells of each are written. With
        // count 2, items 2 and rowWidth 4 the cells are 0, 1, 4 and 5.
        for (int g = 0; g < key.count; ++g) {
            *out += "?????";
            for (int i = 0; i < key.items; ++i)
                *out += "&&&&&" + std::to_string(field[g * key.rowWidth + i]);
        }
        return true;
    case EBackupForm::TextList:
        // The slots lie key.limit bytes apart, and an empty slot still writes its mark and "\r",
        // so later texts keep their position.
        for (int i = 0; i < key.count; ++i)
            *out += "?????" + std::string(FieldText(field + i * key.limit, key.limit)) + "\r";
        return true;
    case EBackupForm::VideoCodec:
    case EBackupForm::AudioCodec:
    case EBackupForm::Container: {
        char name[CODEC_NAME_BUFFER] = {};
        // A code the lookup has no name for leaves the key out, and importing that file then keeps
        // the field as it is.
        if (!NameFunction(key.form)(*field, name))
            return false;
        *out = name;
        return true;
    }
    case EBackupForm::CameraModel: {
        // The cast requires that keys of this form occur only in the channel record. The names are
        // written instead of the number in ipcammodel, which import looks up again from them.
        const auto* channel = reinterpret_cast<const TCHANNEL_CONFIG*>(record);
        std::string brand, model;
        if (channel->ipcamera == 0 || !GetCameraModelNames(channel->ipcammodel, &brand, &model))
            return false;
        *out = "?????" + brand + "\r?????" + model + "\r";
        return true;
    }
    }
    return false;
}

void ImportValue(const TBACKUP_KEY& key, BYTE* record, std::string_view value)
{
    BYTE* field = record + key.offset;
    switch (key.form) {
    case EBackupForm::Number: {
        // Only the 32-bit fields are written with a sign.
        const int64_t number = key.size == 4 ? ParseConfigSignedNumber(value) : ParseConfigNumber(value);
        // A maxValue of 0 means no limit. Otherwise a number out of range is dropped, not clamped:
        // with a limit of 100, 100 is stored and 101 leaves the old value.
        if (key.maxValue != 0 && (number < 0 || number > static_cast<int64_t>(key.maxValue)))
            return;
        StoreField(field, key.size, number);
        return;
    }
    case EBackupForm::Text:
        ParseConfigString(value, reinterpret_cast<char*>(field), key.size, key.limit);
        return;
    case EBackupForm::List:
        ParseConfigNumberList(value, field, key.count);
        return;
    case EBackupForm::Matrix:
        ParseConfigNumberMatrix(value, field, key.count, key.items, key.rowWidth);
        return;
    case EBackupForm::TextList:
        ParseConfigStringList(value, reinterpret_cast<char*>(field), key.count, key.limit);
        return;
    case EBackupForm::VideoCodec:
    case EBackupForm::AudioCodec:
    case EBackupForm::Container: {
        char name[32] = {};
        // An empty name would find an index that names nothing.
        if (ParseConfigString(value, name, sizeof name, key.limit) && name[0] != '\0')
            *field = IndexFunction(key.form)(name);
        return;
    }
    case EBackupForm::CameraModel:
        return; // after every other key: it depends on ipcamera
    }
}

// Holds a view, not a copy, so the text must outlive the finder. Every search starts at the
// beginning and keeps no position, so keys can be asked for in any order.
class CKeyFinder
{
public:
    explicit CKeyFinder(std::string_view text) : m_text(text) {}

    // The text after the first "#####key=", to the end of the file.
    bool Find(const std::string& key, std::string_view* value) const
    {
        // The mark in front and the "=" behind belong to the pattern, so a key is not found inside
        // a longer one that merely begins or ends with its name.
        const std::string line = kLineStart + key + "=";
        const auto it = std::search(m_text.begin(), m_text.end(),
                                    std::boyer_moore_horspool_searcher(line.begin(), line.end()));
        if (it == m_text.end())
            return false;
        *value = m_text.substr(static_cast<size_t>(it - m_text.begin()) + line.size());
        return true;
    }

private:
    std::string_view m_text;
};

int ChannelsOf(const TBACKUP_RECORD& record)
{
    // The count is read afresh on each call, so after the globals are imported the loops already
    // follow the new number of channels. A record that is not per channel gets one pass, with ch
    // 0.
    return record.perChannel ? std::min<int>(nChConfigNum, MAX_CHANNELS) : 1;
}

// Writes only the fields whose keys the text has, so the memory at into must already hold the
// present record.
void ImportRecordKeys(const TBACKUP_RECORD& record, const std::string& prefix, const CKeyFinder& finder, BYTE* into)
{
    std::string_view value;
    for (size_t k = 0; k < record.count; ++k) {
        if (finder.Find(prefix + record.keys[k].name, &value))
            ImportValue(record.keys[k], into, value);
    }
}

// Keys of a record other threads read go into a copy, which replaces the live one under its lock.
template <class R> void ImportStaged(const TBACKUP_RECORD& record, const std::string& prefix, const CKeyFinder& finder,
                                    R& live, CMutex& lock)
{
    // Starting from the live record keeps the fields the file does not mention.
    R staged = live;
    ImportRecordKeys(record, prefix, finder, reinterpret_cast<BYTE*>(&staged));
    // Locked for the assignment alone: the searches through the text are done by now, and readers
    // need not wait for them.
    CScopedLock hold(lock);
    live = staged;
}

// The system, recording, motion and mail records are read by the servers, channels and alarm
// threads as they run: each is replaced whole.
void ImportRecord(const TBACKUP_RECORD& record, int ch, const CKeyFinder& finder)
{
    const std::string prefix = KeyPrefix(record, ch);
    BYTE* live = record.record(ch);
    // The table hands out plain byte pointers, so the record's type is recognised by its address.
    // A new record that other threads read needs a branch of its own here, or it falls to the last
    // one and is changed in place, key by key.
    if (live == reinterpret_cast<BYTE*>(&g_SystemConfig)) {
        ImportStaged(record, prefix, finder, g_SystemConfig, g_SystemConfigLock);
    } else if (live == reinterpret_cast<BYTE*>(&g_MotionConfig[ch])) {
        ImportStaged(record, prefix, finder, g_MotionConfig[ch], g_MotionConfigLock);
    } else if (live == reinterpret_cast<BYTE*>(&g_EmailFtpConfig)) {
        ImportStaged(record, prefix, finder, g_EmailFtpConfig, g_EmailFtpConfigLock);
    } else if (live == reinterpret_cast<BYTE*>(&g_RecordConfig[ch])) {
        // Staged like the others, but through CopyRecordConfig instead of plain assignment, since
        // running channels change some fields of this record themselves.
        TRECORD_CONFIG staged;
        CopyRecordConfig(staged, g_RecordConfig[ch]);
        ImportRecordKeys(record, prefix, finder, reinterpret_cast<BYTE*>(&staged));
        CScopedLock lock(g_RecordConfigLock);
        CopyRecordConfig(g_RecordConfig[ch], staged);
    } else {
        ImportRecordKeys(record, prefix, finder, live);
    }
}

} // namespace

std::string ExportSettingsText()
{
    std::string out;
    for (size_t i = 0; i < kBackupGlobalCount; ++i) {
        const TBACKUP_GLOBAL& global = kBackupGlobals[i];
        out += kLineStart + std::string(global.name) + "=" +
               std::to_string(ReadField(static_cast<const BYTE*>(global.value), global.size)) + kLineEnd;
    }
    for (size_t r = 0; r < kBackupRecordCount; ++r) {
        const TBACKUP_RECORD& record = kBackupRecords[r];
        for (int ch = 0; ch < ChannelsOf(record); ++ch) {
            const std::string prefix = KeyPrefix(record, ch);
            const BYTE* bytes = record.record(ch);
            // The channels change the picture and tour fields of theirs as they run.
            TRECORD_CONFIG recording;
            if (bytes == reinterpret_cast<const BYTE*>(&g_RecordConfig[ch])) {
                CopyRecordConfig(recording, g_RecordConfig[ch]);
                // The copy lives until the end of this channel's pass, so bytes stays valid for
                // the key loop below.
                bytes = reinterpret_cast<const BYTE*>(&recording);
            }
            for (size_t k = 0; k < record.count; ++k) {
                // A new string for every key, since the list forms append to it.
                std::string value;
                if (ExportValue(record.keys[k], bytes, &value))
                    out += kLineStart + prefix + record.keys[k].name + "=" + value + kLineEnd;
            }
        }
    }
    return out;
}

void ImportSettingsText(std::string_view text)
{
    const CKeyFinder finder(text);
    std::string_view value;
    for (size_t i = 0; i < kBackupGlobalCount; ++i) {
        const TBACKUP_GLOBAL& global = kBackupGlobals[i];
        if (!finder.Find(global.name, &value))
            continue;
        int64_t number = ParseConfigNumber(value);
        // Limited before it is stored, because the channel loops take their bound from it: a file
        // that says 200 leaves MAX_CHANNELS.
        if (global.value == &nChConfigNum)
            number = std::min<int64_t>(number, MAX_CHANNELS);
        StoreField(static_cast<BYTE*>(global.value), global.size, number);
    }
    for (size_t r = 0; r < kBackupRecordCount; ++r) {
        const TBACKUP_RECORD& record = kBackupRecords[r];
        for (int ch = 0; ch < ChannelsOf(record); ++ch)
            ImportRecord(record, ch, finder);
    }
    // The first table entry must be the channel record, as its name forms the key looked up here.
    // By now ipcamera has its imported value, which decides whether the channel has a model at
    // all.
    const TBACKUP_RECORD& channels = kBackupRecords[0];
    for (int ch = 0; ch < ChannelsOf(channels); ++ch) {
        TCHANNEL_CONFIG& config = g_ChannelConfig[ch];
        if (config.ipcamera == 0)
            continue;
        // A file without the channel's pair leaves its model as it is.
        if (!finder.Find(KeyPrefix(channels, ch) + "ipcammodel", &value))
            continue;
        // Two slots of kModelNameSize bytes, brand first and model second, in the order
        // ExportValue writes them. They start zeroed, so a name the parser does not fill is looked
        // up as empty text.
        char names[2][kModelNameSize] = {};
        ParseConfigStringList(value, names[0], 2, kModelNameSize);
        config.ipcammodel = FindCameraModelKey(names[0], names[1]);
    }
}

// Stops at the first 0 or the first value above 30, whatever follows: 3, 7, 0, 9 gives "3,7". A
// list that starts with such a value gives an empty text, which has no last comma to remove.
std::string AutoPtzListText(const BYTE* list, size_t count)
{
    std::string text;
    for (size_t i = 0; i < count && list[i] != 0 && list[i] <= 30; ++i)
        text += std::to_string(list[i]) + ",";
    if (!text.empty())
        text.pop_back();
    return text;
}

// Takes the values from the live settings, not from the imported text, so it has to run after
// ImportSettingsText. Settings the file lacked are written with their present values.
bool WriteImportedIniKeys()
{
    const char* ini = g_IniFilePath;
    auto number = [](int64_t v) { return std::to_string(v); };
    bool written = true;
    auto write = [&](const char* section, const char* key, const std::string& value) {
        // The write comes before the && so that one failed key does not keep the rest from being
        // written; the result is true only if every write succeeded.
        written = IniWriteString(section, key, value.c_str(), ini) != FALSE && written;
    };
    write("setting", "nWebServerPort", number(nWebServerPort));
    write("setting", "nRtspServerPort", number(nRtspServerPort));
    write("setting", "nH264ServerPort", number(nH264ServerPort));
    write("setting", "nStartMonitor", number(g_SystemConfig.nStartMonitor));
    write("setting", "nStartGuiSize", number(g_SystemConfig.nStartGuiSize));
    // Sections of channels beyond the configured count are not touched.
    for (int ch = 0; ch < std::min<int>(nChConfigNum, MAX_CHANNELS); ++ch) {
        const TRECORD_CONFIG& rec = g_RecordConfig[ch];
        char section[16];
        std::snprintf(section, sizeof section, "Channel%02d", ch + 1);
        const std::pair<const char*, std::string> keys[] = {
            {"enc_method", number(rec.enc_method)},
            {"aud_method", number(rec.aud_method)},
            {"bitrate", number(rec.bitrate)},
            {"audbitrate", number(rec.audbitrate)},
            {"recfile", number(rec.recfile)},
            {"chname", std::string(FieldText(reinterpret_cast<const BYTE*>(rec.chname), sizeof rec.chname))},
            {"haveaudio", number(rec.haveaudio)},
            {"osddate", number(rec.osddate)},
            {"osdtime", number(rec.osdtime)},
            {"switchrecgap", number(rec.switchrecgap)},
            {"bAutoDelRec", number(rec.bAutoDelRec)},
            {"nKeepRecDays", number(rec.nKeepRecDays)},
            {"nAutoPTZCycles", number(rec.nAutoPTZCycles)},
            {"nAutoPTZGap", number(rec.nAutoPTZGap)},
            {"nAutoPTZList", AutoPtzListText(rec.nAutoPTZList, sizeof rec.nAutoPTZList)},
        };
        for (const auto& [key, value] : keys)
            write(section, key, value);
    }
    return written;
}
