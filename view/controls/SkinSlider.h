// The station's horizontal slider, drawn from three pack bitmaps: the empty track, the filled part
// left of the thumb, and the thumb. A click beside the thumb moves it one step, a drag moves it
// with the pointer; every left-button release over the slider, or after a drag, turns the thumb's
// pixel position into a value of the range and hands (slider, value byte) to the release function.
//
// Qt grabs the mouse on every press, where the platform the slider was designed for captured it
// only for a drag: a release outside the slider after a click-step reports nothing, as before.
#pragma once

#include "platform/WinTypes.h"
#include "platform/ui/Window.h"

#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

class CSkinSlider;

using SliderReleaseFunction = std::function<void(CSkinSlider*, BYTE)>;

// The application's main window installs its OnSliderReleased here; a slider without a release
// function of its own reports to it. An empty function reports nowhere.
void SetMainWindowSliderHandler(SliderReleaseFunction handler);

// The numeric rules, in pixels.
// Client width - margins - thumb width.
int SliderTrackLength(int clientWidth, int leftMargin, int rightMargin, int thumbWidth);
// track / 100, at least 1.
int SliderClickStep(int trackLength);
// track x value / range, at most the track; none when the range is below 1 (the thumb stays).
std::optional<int> SliderOffsetForValue(int trackLength, int value, int range);
// offset x range / track, truncated; none when there is no track.
std::optional<int> SliderValueAtOffset(int offset, int range, int trackLength);
// A click d pixels right of the track's left end: one step toward it, within 0 .. track.
int SliderClickOffset(int offset, int d, int step, int trackLength);
// The thumb's left edge under the pointer at x, within 0 .. track.
int SliderDragOffset(int x, int leftMargin, int trackLength);

constexpr UINT kSliderControlId = 0xFFFF;

class CSkinSlider : public QWidget, public CWnd
{
public:
    explicit CSkinSlider(QWidget* parent = nullptr);
    ~CSkinSlider() override;

    // Must come before Create, which loads the bitmaps.
    void SetBitmaps(UINT track, UINT fill, UINT thumb, int leftMargin, int rightMargin);
    // Stores the range only: the thumb does not move.
    void SetRange(int range);
    void SetPos(int value);
    // Places the slider at rect in the parent and shows it. FALSE, with no window made, when a
    // bitmap number is 0.
    BOOL Create(const QRect& rect, QWidget* parent, UINT id = kSliderControlId);
    // Replaces the main window's handler for this slider.
    void SetReleaseFunction(SliderReleaseFunction release);

    int GetThumbOffset() const { return m_nThumbOffset; }
    int GetTrackLength() const { return m_nTrackLength; }
    int GetClickStep() const { return m_nClickStep; }
    int GetValue() const { return m_nValue; }
    bool IsDragging() const { return m_bDragging != 0; }

protected:
    BOOL OnCreate();
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void OnLButtonDown(QPoint point);
    void OnMouseMove(QPoint point);
    void OnLButtonUp(QPoint point);

    int m_nThumbOffset = 0;
    int m_nTrackLength = 0;
    int m_nClickStep = 0;
    int m_nLeftMargin = 4;
    int m_nThumbWidth = 6;
    int m_nRightMargin = 5;
    QImage m_bmpTrack;
    QImage m_bmpFill;
    QImage m_bmpThumb;
    BOOL m_bDragging = FALSE;
    int m_nRange = 0;
    int m_nValue = 0;
    UINT m_nTrackBitmap = 0;
    UINT m_nFillBitmap = 0;
    UINT m_nThumbBitmap = 0;
    SliderReleaseFunction m_pfnRelease;
};
