// Draws the motion settings dialog's live picture into its preview window. The dialog works
// through IPreviewRenderer; CDDrawPreviewRenderer is the window renderer of the view layer
// (one off-screen surface blitted onto a surface host in the preview control's place).
#pragma once

#include "platform/WinTypes.h"
#include "view/DDrawRenderer.h"

class IPreviewRenderer
{
public:
    virtual ~IPreviewRenderer() = default;
    virtual BOOL Init(HWND window, int width, int height) = 0;
    // The surface's bits, pitch in bytes and packed format (format code in the high byte, bytes
    // per pixel in the low byte); FALSE when it cannot be locked.
    virtual BOOL Lock(BYTE** bits, int* pitch, UINT* packedFormat) = 0;
    virtual void Unlock() = 0;
    // Shows the top-left width x height of the surface in the window.
    virtual void Present(int width, int height) = 0;
    virtual void UpdateWindowRect() = 0;
};

class CDDrawPreviewRenderer : public IPreviewRenderer
{
public:
    BOOL Init(HWND window, int width, int height) override;
    BOOL Lock(BYTE** bits, int* pitch, UINT* packedFormat) override;
    void Unlock() override;
    void Present(int width, int height) override;
    void UpdateWindowRect() override;

    const CDDrawRenderer& Renderer() const { return m_renderer; }

private:
    CDDrawRenderer m_renderer;
};
