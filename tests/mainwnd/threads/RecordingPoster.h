// Records the posts of the tick and the interval thread instead of queuing them.
#pragma once

#include "mainwnd/MediaTick.h"

#include <vector>

constexpr DWORD kWindow = 0xFFFFFFFF; // the main window in the record
constexpr DWORD kRender = 11;
constexpr DWORD kMail = 12;
constexpr DWORD kFtp = 13;
constexpr DWORD kInterval = 14;
constexpr DWORD kDdns = 15;

struct TPost
{
    DWORD target;
    UINT msg;
    WPARAM wParam;
};

// Every post in order; a post to thread 0 fails, as it does for real.
class CRecordingPoster final : public ITickPoster
{
public:
    BOOL PostThread(DWORD threadId, UINT msg, WPARAM wParam, LPARAM) override
    {
        if (threadId == 0)
            return FALSE;
        posts.push_back({threadId, msg, wParam});
        return TRUE;
    }
    BOOL PostMainWindow(UINT msg, WPARAM wParam, LPARAM) override
    {
        posts.push_back({kWindow, msg, wParam});
        return TRUE;
    }
    int Count(DWORD target, UINT msg) const
    {
        int n = 0;
        for (const TPost& p : posts)
            n += p.target == target && p.msg == msg;
        return n;
    }
    std::vector<TPost> posts;
};

