// Draws the motion settings dialog's live picture into one control: a memory surface of RGB32
// pixels that the control paints scaled to its size. The dialog works through IPreviewRenderer,
// so the window renderer of the view layer can take its place.
#pragma once

#include "platform/WinTypes.h"

#include <QImage>

class QWidget;

class IPreviewRenderer
{
public:
    virtual ~IPreviewRenderer() = default;
    virtual BOOL Init(QWidget* window, int width, int height) = 0;
    // The surface's bits, pitch in bytes and packed format (format code in the high byte, bytes
    // per pixel in the low byte); FALSE when it cannot be locked.
    virtual BOOL Lock(BYTE** bits, int* pitch, UINT* packedFormat) = 0;
    virtual void Unlock() = 0;
    // Shows the top-left width x height of the surface in the window.
    virtual void Present(int width, int height) = 0;
    virtual void UpdateWindowRect() = 0;
};

class CPreviewRenderer : public IPreviewRenderer
{
public:
    ~CPreviewRenderer() override;
    BOOL Init(QWidget* window, int width, int height) override;
    BOOL Lock(BYTE** bits, int* pitch, UINT* packedFormat) override;
    void Unlock() override {}
    void Present(int width, int height) override;
    void UpdateWindowRect() override {}

    const QImage& Surface() const { return m_surface; }

private:
    QWidget* m_window = nullptr;
    QImage m_surface;
};
