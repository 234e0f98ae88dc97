/*
 * Forwards the dialog's preview calls to one CDDrawRenderer, turning away a null window or an
 * empty size before Init reaches it.
 */
#include "settings/PreviewRenderer.h"

BOOL CDDrawPreviewRenderer::Init(HWND window, int width, int height)
{
    if (window == nullptr || width <= 0 || height <= 0)
        return FALSE;
    return m_renderer.Init(window, width, height);
}

BOOL CDDrawPreviewRenderer::Lock(BYTE** bits, int* pitch, UINT* packedFormat)
{
    // Locals in the renderer's own integer types; the caller's pitch and format are written only
    // after a successful lock.
    int32_t surfacePitch = 0;
    DWORD format = 0;
    if (!m_renderer.Lock(bits, &surfacePitch, &format))
        return FALSE;
    *pitch = surfacePitch;
    *packedFormat = format;
    return TRUE;
}

void CDDrawPreviewRenderer::Unlock()
{
    m_renderer.Unlock();
}

void CDDrawPreviewRenderer::Present(int width, int height)
{
    m_renderer.Present(width, height);
}

void CDDrawPreviewRenderer::UpdateWindowRect()
{
    m_renderer.UpdateWindowRect();
}
