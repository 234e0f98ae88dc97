// What players need in the SDP of a live stream, taken from the channel's codec configuration.
#pragma once

#include "platform/WinTypes.h"

#include <cstdint>
#include <string>
#include <vector>

struct TH264_PARAMETERS
{
    uint32_t profileLevelId = 0;   // profile_idc, constraint flags, level_idc of the SPS
    std::string spropParameterSets; // Base64 SPS "," Base64 PPS; empty unless both were found
    std::vector<BYTE> sps;          // the units from their header byte on
    std::vector<BYTE> pps;
};

// Scans parameter sets in start-code form. Units with nal_ref_idc 0 do not count.
TH264_PARAMETERS ParseH264Config(const BYTE* config, int32_t length);

// The byte after the visual object sequence start code 00 00 01 B0, or 1.
BYTE Mpeg4ProfileAndLevel(const BYTE* config, int32_t length);

// Lower-case hex of at most the first 128 bytes.
std::string AacConfigHex(const BYTE* config, int32_t length);
