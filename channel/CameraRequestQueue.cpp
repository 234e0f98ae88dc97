#include "channel/CameraRequestQueue.h"

#include "core/CameraCodes.h"
#include "platform/Clock.h"

#include <algorithm>
#include <utility>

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

void CCameraRequestQueue::Take(std::deque<TWaiting>::iterator at)
{
    if (!IsStop(at->request))
        --m_others;
    m_requests.erase(at);
}

bool CCameraRequestQueue::IsMoving(DWORD move) const
{
    return move >= PTZ_LEFT && move <= PTZ_ZOOM_OUT && (m_moving & (1u << move)) != 0;
}

ECameraQueued CCameraRequestQueue::Push(const TCAMERA_REQUEST& request, DWORD now)
{
    if (IsStop(request)) {
        // The stop of a move waiting behind its twin must come after that move.
        bool moveWaits = false;
        for (auto it = m_requests.rbegin(); it != m_requests.rend() && !moveWaits; ++it) {
            moveWaits = IsMove(it->request) && it->request.command == request.parameter;
            if (!moveWaits && it->request == request)
                return ECameraQueued::Folded;
        }
        // A move that never went needs no stop: the camera was not told to move.
        if (!moveWaits && request.parameter >= PTZ_LEFT && request.parameter <= PTZ_ZOOM_OUT &&
            !IsMoving(request.parameter))
            return ECameraQueued::Folded;
        m_requests.push_back({request, now});
        return ECameraQueued::Added;
    }
    if (IsMove(request)) {
        const auto waiting = std::find_if(m_requests.begin(), m_requests.end(),
                                          [](const TWaiting& w) { return IsMove(w.request); });
        if (waiting != m_requests.end()) {
            // At most one move waits: it makes way for the newest, which goes last.
            const BYTE replaced = waiting->request.command;
            Take(waiting);
            // The replaced move's stops: none is needed unless the camera moves that way already,
            // and then the first.
            bool keepOne = IsMoving(replaced);
            for (auto it = m_requests.begin(); it != m_requests.end();) {
                if (!IsStop(it->request) || it->request.parameter != replaced)
                    ++it;
                else if (std::exchange(keepOne, false))
                    ++it;
                else
                    it = m_requests.erase(it);
            }
            m_requests.push_back({request, now});
            ++m_others;
            return ECameraQueued::Folded;
        }
    } else if (!m_requests.empty() && !IsAnswered(request) && m_requests.back().request == request) {
        m_requests.back().since = now;
        return ECameraQueued::Folded;
    }
    if (m_others >= kMaxWaiting)
        return ECameraQueued::Refused;
    m_requests.push_back({request, now});
    ++m_others;
    return ECameraQueued::Added;
}

bool CCameraRequestQueue::Pop(TCAMERA_REQUEST* request, DWORD now, std::vector<TCAMERA_REQUEST>* aged, bool silent)
{
    while (!m_requests.empty()) {
        const TWaiting front = m_requests.front();
        Take(m_requests.begin());
        if (silent && !IsStop(front.request) && TickElapsed(now, front.since) > kMaxAgeMs) {
            aged->push_back(front.request);
            continue;
        }
        if (IsMove(front.request))
            m_moving |= 1u << front.request.command;
        else if (IsStop(front.request) && IsMoving(front.request.parameter))
            m_moving &= ~(1u << front.request.parameter);
        *request = front.request;
        return true;
    }
    return false;
}
