/*
 * Maps codec and container numbers to display names and back through fixed tables of 16 slots.
 * Both directions share one helper each: a name is looked up by exact comparison over the whole
 * table, and an index is checked against the table's last named slot before its text is copied
 * out. The two mask tables use the same numbering, so a new or moved name also shifts the meaning
 * of mask bits and of stored settings.
 */
#include "core/CodecNames.h"

#include <cstring>

const char* const g_VideoCodecNames[NAME_TABLE_SLOTS] = {
    "RAW",       "     H264", "     H263", "     H261", "    MPEG4",   "    MPEG2", "    MPEG1",
    "     FLV1", "     WMV2", "     WMV1", "    MJPEG", "     XVID", "  MSMPEG4V3", "     WMV3",
    "",          "",
};

const char* const g_AudioCodecNames[NAME_TABLE_SLOTS] = {
    "RAW",     "   MP3",  "   AC3",  "   MP2", "   AAC", "   WMA", "  AMRNB", "  AMRWB",
    "  G711A", "  G711U", "   G726", "",       "",       "",       "",       "",
};

const char* const g_ContainerNames[NAME_TABLE_SLOTS] = {
    "AVI", "MP4", "MOV", "FLV", "SWF", "ASF", "WMV", "", "", "", "", "", "", "", "", "",
};

//                                                   AVI     MP4     MOV     FLV     SWF     ASF     WMV
const WORD g_ContainerVideoCodecMasks[NAME_TABLE_SLOTS] = {0x3CFE, 0x0812, 0x0812, 0x0082, 0x0082, 0x3000, 0x3000};
// Bits follow g_AudioCodecNames: 0x0032 has bits 1, 4 and 5 set, so AVI takes MP3, AAC and WMA.
const WORD g_ContainerAudioCodecMasks[NAME_TABLE_SLOTS] = {0x0032, 0x0010, 0x0010, 0x0002, 0x0002, 0x0022, 0x0022};

namespace {

// The last named slot of each table; raise it when a name is added, or NameOf refuses the new
// index.
constexpr BYTE LAST_VIDEO_CODEC = 13;
constexpr BYTE LAST_AUDIO_CODEC = 10;
constexpr BYTE LAST_CONTAINER = 6;

BYTE IndexFromName(const char* const (&table)[NAME_TABLE_SLOTS], const char* name)
{
    if (name == nullptr)
        return 0;
    for (int i = 0; i < NAME_TABLE_SLOTS; ++i)
        if (std::strcmp(table[i], name) == 0)
            return static_cast<BYTE>(i);
    // An unknown name looks the same to the caller as a real match on slot 0.
    return 0;
}

int NameOf(const char* const (&table)[NAME_TABLE_SLOTS], BYTE last, BYTE index, char* buffer)
{
    // The index is unsigned, so this one test also keeps the table access in range.
    if (index > last)
        return 0;
    std::strcpy(buffer, table[index]);
    return 1;
}

} // namespace

BYTE VideoCodecIndexFromName(const char* name)
{
    return IndexFromName(g_VideoCodecNames, name);
}

BYTE AudioCodecIndexFromName(const char* name)
{
    return IndexFromName(g_AudioCodecNames, name);
}

BYTE ContainerIndexFromName(const char* name)
{
    return IndexFromName(g_ContainerNames, name);
}

int VideoCodecName(BYTE index, char* buffer)
{
    return NameOf(g_VideoCodecNames, LAST_VIDEO_CODEC, index, buffer);
}

int AudioCodecName(BYTE index, char* buffer)
{
    return NameOf(g_AudioCodecNames, LAST_AUDIO_CODEC, index, buffer);
}

int ContainerName(BYTE index, char* buffer)
{
    return NameOf(g_ContainerNames, LAST_CONTAINER, index, buffer);
}
