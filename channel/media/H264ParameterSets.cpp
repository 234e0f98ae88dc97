#include "channel/media/H264ParameterSets.h"

#include <cstddef>
#include <utility>

namespace {

constexpr BYTE kStartCode[4] = {0, 0, 0, 1};
// Parameter sets are a few hundred bytes; the sets of one kind in a run are kept up to this.
constexpr size_t kMaxRunBytes = 4096;

constexpr int kSps = 7;
constexpr int kPps = 8;

bool IsSlice(int type)
{
    return type >= 1 && type <= 5;
}

// Offset of the next 00 00 01 at or after `from`, or `length`.
int NextStartCode(const BYTE* data, int length, int from)
{
    for (int i = from; i + 2 < length; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return i;
    return length;
}

bool LeadsWithStartCode(const BYTE* data, int length)
{
    const int first = NextStartCode(data, length, 0);
    return first == 0 || (first == 1 && data[0] == 0);
}

// Calls visit(type, begin, end) for each NAL unit of an Annex B unit, in order; a unit without a
// leading start code (a bare NAL unit) begins at 0.
template <typename Visit>
void ForEachNal(const BYTE* data, int length, Visit visit)
{
    int begin = LeadsWithStartCode(data, length) ? NextStartCode(data, length, 0) + 3 : 0;
    while (begin < length) {
        const int next = NextStartCode(data, length, begin);
        int end = next;
        while (next < length && end > begin && data[end - 1] == 0)
            --end; // the zero of a four-byte start code belongs to the next unit
        if (end > begin)
            visit(data[begin] & 0x1F, begin, end);
        begin = next + 3;
    }
}

} // namespace

CH264ParameterSets::CH264ParameterSets(const BYTE* config, int length)
{
    if (config == nullptr || length < 4 || config[0] != 0)
        return; // none, or the length-prefixed form: the stream's own sets will do
    Note(config, length);
    m_sps = std::move(m_runSps);
    m_pps = std::move(m_runPps);
    m_runSps.clear();
    m_runPps.clear();
    m_runEnded = true;
}

void CH264ParameterSets::Note(const BYTE* data, int length)
{
    if (data == nullptr || length <= 0)
        return;
    ForEachNal(data, length, [&](int type, int begin, int end) {
        if (type == kSps || type == kPps) {
            if (m_runEnded) {
                m_runSps.clear();
                m_runPps.clear();
                m_runEnded = false;
            }
            std::vector<BYTE>& run = type == kSps ? m_runSps : m_runPps;
            if (run.size() + 4 + size_t(end - begin) <= kMaxRunBytes) {
                run.insert(run.end(), kStartCode, kStartCode + 4);
                run.insert(run.end(), data + begin, data + end);
            }
        } else if (IsSlice(type) && !m_runEnded) {
            if (!m_runSps.empty())
                m_sps = m_runSps;
            if (!m_runPps.empty())
                m_pps = m_runPps;
            m_runEnded = true;
        }
    });
}

const std::vector<BYTE>& CH264ParameterSets::LeadFor(const BYTE* data, int length)
{
    m_lead.clear();
    if (data == nullptr || length <= 0)
        return m_lead;
    bool spsLeads = m_writtenSinceSlice;
    bool firstSlice = true;
    bool needed = false;
    ForEachNal(data, length, [&](int type, int, int) {
        if (type == kSps) {
            spsLeads = true;
        } else if (IsSlice(type)) {
            if (firstSlice)
                needed = type == 5 && !spsLeads;
            firstSlice = false;
            spsLeads = false;
        }
    });
    m_writtenSinceSlice = spsLeads;
    if (!needed || m_sps.empty())
        return m_lead;
    m_lead = m_sps;
    m_lead.insert(m_lead.end(), m_pps.begin(), m_pps.end());
    if (!LeadsWithStartCode(data, length))
        m_lead.insert(m_lead.end(), kStartCode, kStartCode + 4);
    return m_lead;
}
