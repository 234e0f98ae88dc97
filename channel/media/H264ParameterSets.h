// H.264 parameter sets in the stream itself. A reader that ignores a file's stream header (as
// GStreamer's AVI reader does with byte-stream configuration) or starts at a key frame can only
// decode a picture whose sequence and picture parameter sets came before it in the stream: each
// IDR picture that no sequence parameter set leads gets the latest sets in front of it.
#pragma once

#include "platform/WinTypes.h"

#include <vector>

class CH264ParameterSets
{
public:
    // Starts from the stream header's sets (Annex B configuration; none for another form).
    CH264ParameterSets(const BYTE* config, int length);

    // Every unit the source sends, in order, whether it is written or not: the latest sets it
    // carries are the ones later key frames get.
    void Note(const BYTE* data, int length);

    // For a unit about to be written, after Note: the bytes that must go in front of it (empty
    // unless it begins an IDR picture that no sequence set written since the last picture leads).
    const std::vector<BYTE>& LeadFor(const BYTE* data, int length);

private:
    // Each with its start codes: the latest sequence and picture sets, and those of the run of
    // sets since the last slice, which replace them (each kind on its own) when a slice follows.
    std::vector<BYTE> m_sps;
    std::vector<BYTE> m_pps;
    std::vector<BYTE> m_runSps;
    std::vector<BYTE> m_runPps;
    bool m_runEnded = true;
    bool m_writtenSinceSlice = false; // a written unit carried a sequence set since the last slice
    std::vector<BYTE> m_lead;
};
