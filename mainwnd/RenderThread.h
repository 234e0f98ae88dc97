// The render thread: the one thread that puts pictures into the live-view grid. On every
// UM_RENDER_FRAME each channel copies its newest picture into its locked pane surface; between
// passes it carries out the grid changes other threads ask for by thread message.
#pragma once

#include "platform/WinTypes.h"

class IVideoGrid;

// What the thread does with each message, without the thread: tests call it directly.
class CRenderThread
{
public:
    explicit CRenderThread(IVideoGrid& grid) : m_grid(grid) {}

    // Reads the display format once and counts itself served, which opens the tick's render
    // requests.
    void Start();
    // One message; false when the thread must end (UM_QUIT_THREAD).
    bool Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);

    BYTE DisplayFormat() const { return m_displayFormat; }

private:
    void RenderPass();
    void RedrawAfterLayout();
    void SetLayout(WPARAM code);
    void ShowChannelStatus(WPARAM code, LPARAM channel);
    void ShowFps();

    IVideoGrid& m_grid;
    BYTE m_displayFormat = 0;
};

// The thread procedure; the parameter is not used. It renders into g_VideoGrid and ends on
// UM_QUIT_THREAD, WM_QUIT, or a clear running flag found before a wait.
DWORD RenderThreadProc(void* param);
