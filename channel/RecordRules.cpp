/*
 * Decides from fixed tables which container a recording gets and which codec its video must be
 * converted to, and forms the file name. One table tells whether the codecs fit a container, the
 * other what unsuitable video becomes; a target of 0 means the stream is kept as it is. Whatever
 * fits nowhere ends up in AVI. Nothing here keeps state, and only FreeRecordFileName looks at the
 * disk.
 */
#include "channel/RecordRules.h"

#include "core/ChannelRecords.h"
#include "core/CodecNames.h"

#include <cstdio>

#include <sys/stat.h>

namespace {

// Indexed by the code: 5 gives 1800 seconds, and a code past the last entry, such as 12, gets the
// default.
const int32_t kSegmentSeconds[] = {300, 600, 900, 1200, 1500, 1800, 2700, 3600, 5400, 7200};
constexpr int32_t kDefaultSegmentSeconds = 1800;

struct TCONTAINER_INFO
{
    const char* name;
    const char* extension;
};

// Indexed by the container number, so the order must follow the REC_FILE_ values. The extensions
// also decide which files IsRecordingFileName accepts.
const TCONTAINER_INFO kContainers[] = {
    {"AVI", "avi"}, {"MP4", "mp4"}, {"MOV", "mov"}, {"FLV", "flv"},
    {"SWF", "swf"}, {"ASF", "asf"}, {"WMV", "wmv"},
};

// Codecs a container keeps, 0-terminated lists; `*Zero`: a source that reports type 0 passes
// (never a transcode target). FFmpeg's SWF writer takes no H.264 and its MP4 writer no AMR-NB,
// so those pairs are left out although the containers could hold them.
struct TCONTAINER_RULE
{
    BYTE container;
    BYTE video[4];
    bool videoZero;
    BYTE audio[4];
    bool audioZero;
};

// AVI needs no row, as ChooseRecordContainer falls back to it.
const TCONTAINER_RULE kContainerRules[] = {
    {REC_FILE_MP4, {1, 4, 11}, true, {4}, true},
    {REC_FILE_MOV, {1, 4, 11}, true, {4, 6}, true},
    {REC_FILE_FLV, {7, 1}, false, {1}, true},
    {REC_FILE_SWF, {7}, false, {1}, true},
    {REC_FILE_ASF, {12, 13}, true, {5, 1}, true},
    {REC_FILE_WMV, {12, 13}, true, {5, 1}, true},
};

// Audio codecs no container of the muxers takes as they are.
struct TUNRECORDABLE_AUDIO
{
    BYTE type;
    const char* name;
};

const TUNRECORDABLE_AUDIO kUnrecordableAudio[] = {
    {11, "IMA-WS"},
};

// Video codecs a container carries as they are, and the codec any other becomes.
struct TCONTAINER_VIDEO_RULE
{
    BYTE containers[2];
    BYTE kept[3];
    BYTE target;
};
// Each target is also in its container's kContainerRules list, so converted video fits. Codec 1 is
// kept for SWF here but not listed there, so such a recording goes to AVI.
constexpr TCONTAINER_VIDEO_RULE kContainerVideoRules[] = {
    {{REC_FILE_MP4, REC_FILE_MOV}, {1, 4, 11}, 11},
    {{REC_FILE_FLV, REC_FILE_SWF}, {7, 1, 0}, 7},
    {{REC_FILE_ASF, REC_FILE_WMV}, {12, 13, 0}, 12},
};
constexpr BYTE kAviFallbackVideo = 4;

const TCONTAINER_VIDEO_RULE* VideoRuleOf(BYTE container)
{
    for (const TCONTAINER_VIDEO_RULE& rule : kContainerVideoRules)
        if (container == rule.containers[0] || container == rule.containers[1])
            return &rule;
    return nullptr;
}

const TCONTAINER_INFO& ContainerInfo(BYTE container)
{
    // An unknown number gets the AVI row, so callers need no range check.
    return kContainers[container < std::size(kContainers) ? container : BYTE(REC_FILE_AVI)];
}

bool Listed(const BYTE (&list)[4], BYTE type)
{
    // Short lists are padded with 0, which must not match a source of type 0.
    for (BYTE b : list)
        if (b != 0 && b == type)
            return true;
    return false;
}

// With a target set, the source no longer matters. For MP4 video, source 7 with target 11 suits,
// source 7 with target 0 does not, and source 0 with target 0 passes through zeroPasses.
bool Suits(const BYTE (&list)[4], bool zeroPasses, BYTE source, BYTE target)
{
    if (target != 0)
        return Listed(list, target);
    return (zeroPasses && source == 0) || Listed(list, source);
}

} // namespace

int32_t RecordSegmentSeconds(BYTE code)
{
    return code < std::size(kSegmentSeconds) ? kSegmentSeconds[code] : kDefaultSegmentSeconds;
}

BYTE ChooseRecordContainer(BYTE container, const TRECORD_CODECS& codecs)
{
    for (const TCONTAINER_RULE& rule : kContainerRules) {
        if (rule.container != container)
            continue;
        if (!Suits(rule.video, rule.videoZero, codecs.video, codecs.videoTarget))
            return REC_FILE_AVI;
        // Audio counts only when there is some: FLV with video 7 and unconverted audio 4 becomes
        // AVI.
        if (codecs.hasAudio && !Suits(rule.audio, rule.audioZero, codecs.audio, codecs.audioTarget))
            return REC_FILE_AVI;
        return container;
    }
    return REC_FILE_AVI;
}

BYTE RecordVideoTarget(BYTE container, BYTE sourceCodec)
{
    const TCONTAINER_VIDEO_RULE* rule = VideoRuleOf(container);
    if (rule == nullptr)
        return 0; // AVI and anything else take every codec
    // A source of 0 is not mistaken for padding and gets the target, for example 7 in FLV.
    for (BYTE kept : rule->kept)
        if (kept != 0 && kept == sourceCodec)
            return 0;
    return rule->target;
}

BYTE RecordFallbackVideoCodec(BYTE container)
{
    const TCONTAINER_VIDEO_RULE* rule = VideoRuleOf(container);
    return rule != nullptr ? rule->target : kAviFallbackVideo;
}

const char* RecordVideoCodecName(BYTE codec)
{
    // A codec past the table gives an empty name. The result points into the table, past leading
    // blanks.
    const char* name = codec < NAME_TABLE_SLOTS ? g_VideoCodecNames[codec] : "";
    while (*name == ' ')
        ++name;
    return name;
}

const char* UnrecordableAudioCodec(const TRECORD_CODECS& codecs)
{
    // Audio that is converted does not depend on its source codec, so null is returned: nothing
    // stands in the way.
    if (!codecs.hasAudio || codecs.audioTarget != 0)
        return nullptr;
    for (const TUNRECORDABLE_AUDIO& row : kUnrecordableAudio)
        if (row.type == codecs.audio)
            return row.name;
    return nullptr;
}

const char* RecordContainerName(BYTE container)
{
    return ContainerInfo(container).name;
}

bool IsRecordContainerExtension(std::string_view extension)
{
    for (const TCONTAINER_INFO& info : kContainers)
        if (extension == info.extension)
            return true;
    return false;
}

std::string RecordFileName(BYTE container, const SYSTEMTIME& time)
{
    char name[64];
    // Zero padding keeps names in time order and in the form IsRecordingFileName expects.
    snprintf(name, sizeof(name), "%04u_%02u_%02u__%02u_%02u_%02u.%s", time.wYear, time.wMonth, time.wDay,
             time.wHour, time.wMinute, time.wSecond,
             ContainerInfo(container).extension);
    return name;
}

std::string FreeRecordFileName(const std::string& localFolder, const std::string& name)
{
    struct stat info{};
    // lstat sees a link itself, so a dangling one counts as taken. Any failure counts as free, a
    // missing folder included.
    if (lstat((localFolder + "/" + name).c_str(), &info) != 0)
        return name;
    const size_t dot = name.rfind('.');
    const std::string stem = name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    // Tries "<stem>_1", "<stem>_2" and so on. The limit is the largest suffix IsRecordingFileName
    // accepts; a longer one would hide the file from housekeeping. An empty result means all are
    // taken.
    for (int n = 1; n <= 999; ++n) {
        const std::string candidate = stem + "_" + std::to_string(n) + extension;
        if (lstat((localFolder + "/" + candidate).c_str(), &info) != 0)
            return candidate;
    }
    return {};
}
