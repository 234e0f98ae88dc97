#include "channel/CameraRequestQueue.h"

#include "core/CameraCodes.h"

namespace {

bool IsStop(const TCAMERA_REQUEST& r)
{
    return r.kind == TCAMERA_REQUEST::EKind::Ptz && r.command == PTZ_STOP;
}

bool IsMove(const TCAMERA_REQUEST& r)
{
    return r.kind == TCAMERA_REQUEST::EKind::Ptz && r.command >= PTZ_LEFT && r.command <= PTZ_ZOOM_OUT;
}

// A panel waits for the answer to each of its requests: none is folded into another.
bool IsAnswered(const TCAMERA_REQUEST& r)
{
    return r.kind == TCAMERA_REQUEST::EKind::ImageSetting || r.kind == TCAMERA_REQUEST::EKind::PresetNames;
}

} // namespace

ECameraQueued CCameraRequestQueue::Push(const TCAMERA_REQUEST& request)
{
    if (!m_requests.empty()) {
        TCAMERA_REQUEST& last = m_requests.back();
        if (IsMove(request) && IsMove(last)) {
            last = request;
            return ECameraQueued::Folded;
        }
        if (!IsAnswered(request) && last == request)
            return ECameraQueued::Folded;
    }
    if (IsStop(request)) {
        for (auto it = m_requests.rbegin(); it != m_requests.rend() && IsStop(*it); ++it)
            if (*it == request)
                return ECameraQueued::Folded;
        m_requests.push_back(request);
        return ECameraQueued::Added;
    }
    if (m_others >= kMaxWaiting)
        return ECameraQueued::Refused;
    m_requests.push_back(request);
    ++m_others;
    return ECameraQueued::Added;
}

bool CCameraRequestQueue::Pop(TCAMERA_REQUEST* request)
{
    if (m_requests.empty())
        return false;
    *request = m_requests.front();
    m_requests.pop_front();
    if (!IsStop(*request))
        --m_others;
    return true;
}
