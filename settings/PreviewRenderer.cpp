#include "settings/PreviewRenderer.h"

#include <QLabel>
#include <QPixmap>

namespace {
constexpr UINT kPackedRgb32 = 0x204;
}

CPreviewRenderer::~CPreviewRenderer()
{
    if (auto* label = qobject_cast<QLabel*>(m_window))
        label->clear();
}

BOOL CPreviewRenderer::Init(QWidget* window, int width, int height)
{
    if (window == nullptr || width <= 0 || height <= 0)
        return FALSE;
    m_window = window;
    m_surface = QImage(width, height, QImage::Format_RGB32);
    if (m_surface.isNull())
        return FALSE;
    m_surface.fill(Qt::black);
    return TRUE;
}

BOOL CPreviewRenderer::Lock(BYTE** bits, int* pitch, UINT* packedFormat)
{
    if (m_surface.isNull())
        return FALSE;
    *bits = m_surface.bits();
    *pitch = static_cast<int>(m_surface.bytesPerLine());
    *packedFormat = kPackedRgb32;
    return TRUE;
}

void CPreviewRenderer::Present(int width, int height)
{
    auto* label = qobject_cast<QLabel*>(m_window);
    if (label == nullptr || m_surface.isNull())
        return;
    const QImage shown = m_surface.copy(0, 0, width, height);
    label->setPixmap(QPixmap::fromImage(shown.scaled(label->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
}
