// The rules a channel's recording files follow: how long a file runs, which container suits the
// recorded codecs, and the file's name.
#pragma once

#include "platform/WinTypes.h"

#include <string>
#include <string_view>

// Seconds a file covers before the next one is opened, by the segment-length code (1800 for an
// unknown code).
int32_t RecordSegmentSeconds(BYTE code);

// The codecs a recording would hold: the source's own and the transcoders' (0 = none).
struct TRECORD_CODECS
{
    BYTE video;
    BYTE audio;
    BYTE videoTarget;
    BYTE audioTarget;
    bool hasAudio;
};

// The container to write: the channel's, or AVI when the recorded codecs do not suit it (also
// for pairs the muxers refuse although the container could hold them). Codes above 6 are AVI.
BYTE ChooseRecordContainer(BYTE container, const TRECORD_CODECS& codecs);

// The video codec a network source is transcoded into for the container: 0 when the container
// carries the source's codec as it is (AVI takes every codec), else the container's own codec.
BYTE RecordVideoTarget(BYTE container, BYTE sourceCodec);

// The video codec a channel records with when the one chosen cannot be encoded at its picture
// size on this machine: the container's own codec (MPEG-4 Part 2 for AVI).
BYTE RecordFallbackVideoCodec(BYTE container);

// A video codec's name as the settings show it, without the leading blanks ("H261"); "" for none.
const char* RecordVideoCodecName(BYTE codec);

// The name of a recorded audio codec that no container takes, or null.
const char* UnrecordableAudioCodec(const TRECORD_CODECS& codecs);

// "AVI", "MP4", ... of a container code (above 6: "AVI").
const char* RecordContainerName(BYTE container);

// Whether `extension` (without the dot) is one a recording container's files are named with.
bool IsRecordContainerExtension(std::string_view extension);

// "%Y_%m_%d__%H_%M_%S.<ext>" of the given local time.
std::string RecordFileName(BYTE container, const SYSTEMTIME& time);

// `name` when the folder holds nothing of that name, else the first free "<stem>_<n>.<ext>" with
// n 1-999; "" when all are taken. Only the channel writes in its folder, so a free name stays free.
std::string FreeRecordFileName(const std::string& localFolder, const std::string& name);
