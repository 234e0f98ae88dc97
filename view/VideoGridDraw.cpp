// What the grid draws on its own window: the key-coloured background, the frames in the gaps, the
// captions, the selection and the frame rates. The render thread and the GUI thread both draw,
// into the host's store under its lock; what they draw is taken under the grid lock first.
#include "view/VideoGridDlg.h"

#include "platform/LangStrings.h"
#include "platform/ui/WindowDC.h"
#include "view/VideoPaneDlg.h"

#include <QPainter>

#include <algorithm>
#include <cstring>

namespace {

// State is first gathered into a TGridDecor snapshot, and drawing then works from that snapshot
// instead of the live panes. BuildDecor collects it, KeepDecor also stores a copy for OnPaint, and
// DrawDecor paints either all of it or just the frames and selection. RedrawDecorations and
// RedrawFrames push a fresh snapshot into the store, while DrawPaneCaption and DrawFpsOverlay
// patch small boxes directly from the pane positions. Locks nest in one direction: the grid lock
// is held while the store or m_decorMutex is entered, so code running inside the store must not
// ask for the grid lock.
constexpr COLORREF kKeyBrush = RGB(8, 0, 8);
constexpr COLORREF kFrameBrush = RGB(0, 250, 0);
constexpr COLORREF kCaptionText = RGB(250, 250, 250);
constexpr COLORREF kCaptionBack = RGB(38, 138, 220);
constexpr COLORREF kSelectionPen = RGB(255, 0, 0);
constexpr COLORREF kFpsText = RGB(250, 250, 250);

// Status code -> caption text; codes missing here clear the caption.
struct TPaneStatusText
{
    BYTE code;
    UINT text;
    bool withName; // the text is a format taking the channel's name
};

// Searched from the top by PaneStatusCaption. Codes may share a text, as 13 and 14 do with 327;
// codes such as 10, 12 and 16 have no row and give an empty caption.
constexpr TPaneStatusText kPaneStatusTexts[] = {
    {0, 320, false},  {1, 321, true},   {2, 322, false},  {3, 323, true},   {4, 324, true},
    {5, 325, true},   {6, 326, true},   {7, 328, false},  {8, 329, false},  {9, 330, false},
    {11, 331, false}, {13, 327, true},  {14, 327, true},  {15, 681, true},  {17, 324, true},  {18, 654, true},  {19, 329, false},
    {20, 567, true},  {35, 334, false}, {36, 332, false}, {37, 333, false},
};

std::string PaneStatusCaption(BYTE code, const char* name)
{
    for (const TPaneStatusText& row : kPaneStatusTexts) {
        if (row.code != code)
            continue;
        // A null name becomes an empty string, so a row with a format never passes a null pointer
        // on.
        return row.withName ? FormatLangString(row.text, name != nullptr ? name : "") : LoadLangString(row.text);
    }
    return std::string();
}

void DrawCaptionStrip(CWindowDC& dc, const RECT& pane, const std::string& caption)
{
    const LONG half = (pane.bottom - pane.top) / 2;
    // Panes under 20 pixels high get no strip. At height 20, half is 10 and the strip runs from
    // top + 2 to top + 18, still inside the pane.
    if (half <= 9)
        return;
    const RECT strip{pane.left + 5, pane.top + half - 8, pane.right - 5, pane.top + half + 8};
    // Filled before the test for an empty caption, because this fill is what wipes the previous
    // text when a status clears it.
    dc.FillRect(strip, kKeyBrush);
    if (caption.empty())
        return;
    dc.SetTextColor(kCaptionText);
    dc.SetBkColor(kCaptionBack);
    dc.SetBkMode(OPAQUE);
    dc.DrawText(caption, strip, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

// Whether the frames-only drawing of both is the same.
bool SameFrames(const TGridDecor& a, const TGridDecor& b)
{
    // Captions and pane.rect are left out of the comparison because a frames-only pass draws
    // neither; a changed caption alone must not count as a changed frame.
    if (a.hidden != b.hidden || a.skipped != b.skipped || a.selected != b.selected || a.panes.size() != b.panes.size())
        return false;
    for (size_t i = 0; i < a.panes.size(); ++i) {
        const TGridDecor::Pane& p = a.panes[i];
        const TGridDecor::Pane& q = b.panes[i];
        // The bytes can be compared because RECT is four LONGs without padding. Frames of
        // invisible panes are ignored, since nothing is drawn for them.
        if (p.visible != q.visible || (p.visible && std::memcmp(&p.frame, &q.frame, sizeof p.frame) != 0))
            return false;
    }
    return true;
}

} // namespace

TGridDecor CVideoGridDlg::BuildDecor() const
{
    // The mutex is recursive, which this relies on: callers such as RedrawFrames already hold it,
    // and GetPageStart and AdjustFrameRect below take it again.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    TGridDecor decor;
    decor.hidden = m_parent != nullptr && m_parent->IsVideoOnlyView() && m_layout == GRID_LAYOUT_SINGLE;
    // The picture-in-picture inset is the pane after the page start, so a start of 4 gives 5 here.
    // Only frames-only passes honour it; the full drawing still frames that pane.
    if (m_layout == GRID_LAYOUT_PIP && !m_overlayOn)
        decor.skipped = GetPageStart(GRID_LAYOUT_PIP) + 1;
    const int count = std::min<int>(m_paneCount, GRID_MAX_PANES);
    // A selected channel beyond the panes is not taken over, because DrawDecor uses this value as
    // an index into decor.panes.
    if (m_parent != nullptr && m_parent->GetSelectedChannel() < count)
        decor.selected = m_parent->GetSelectedChannel();
    decor.panes.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        TGridDecor::Pane& pane = decor.panes[static_cast<size_t>(i)];
        pane.visible = m_visible[i] != 0 && m_panes[i] != nullptr;
        if (!pane.visible)
            continue;
        m_panes[i]->GetHostRect(&pane.rect);
        RECT frame = pane.rect;
        AdjustFrameRect(i, &frame);
        // One pixel larger on each side, so the line falls around the pane and not on its picture:
        // a pane at 10,10 to 110,110 gets the frame 9,9 to 111,111.
        pane.frame = RECT{frame.left - 1, frame.top - 1, frame.right + 1, frame.bottom + 1};
        pane.caption = m_captions[i];
    }
    return decor;
}

// Callers hold the grid lock across the call, so an older snapshot cannot replace a newer one.
// m_decorMutex covers just the assignment, which keeps OnPaint's wait short.
TGridDecor CVideoGridDlg::KeepDecor()
{
    TGridDecor decor = BuildDecor();
    std::lock_guard<std::mutex> lock(m_decorMutex);
    m_paintDecor = decor;
    return decor;
}

// The whole decoration, or (framesOnly) frames and selection without the background and captions.
void CVideoGridDlg::DrawDecor(CWindowDC& dc, const TGridDecor& decor, bool framesOnly)
{
    // The rectangle of 32768 by 32768 simply exceeds the window and relies on clipping. It is
    // filled even when the decoration is hidden, which removes frames and captions drawn earlier.
    if (!framesOnly)
        dc.FillRect(RECT{0, 0, 1 << 15, 1 << 15}, kKeyBrush);
    if (decor.hidden)
        return;
    for (size_t i = 0; i < decor.panes.size(); ++i) {
        const TGridDecor::Pane& pane = decor.panes[i];
        if (!pane.visible || (framesOnly && static_cast<int>(i) == decor.skipped))
            continue;
        dc.FrameRect(pane.frame, kFrameBrush);
        if (framesOnly || pane.caption.empty())
            continue;
        dc.SetTextColor(kCaptionText);
        dc.SetBkColor(kCaptionBack);
        dc.SetBkMode(OPAQUE);
        dc.DrawText(pane.caption, pane.frame, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    const int selected = decor.selected;
    // The negative test must come first, before the value is used as an index. The selection is
    // drawn after the loop so that it lies over the green frames.
    if (selected < 0 || !decor.panes[static_cast<size_t>(selected)].visible ||
        (framesOnly && selected == decor.skipped))
        return;
    const RECT& r = decor.panes[static_cast<size_t>(selected)].frame;
    const TPEN old = dc.SelectPen(TPEN{2, kSelectionPen});
    dc.MoveTo(r.left, r.top);
    dc.LineTo(r.right, r.top);
    dc.LineTo(r.right, r.bottom);
    dc.LineTo(r.left, r.bottom);
    dc.LineTo(r.left, r.top);
    dc.SelectPen(old);
}

// Runs under the store lock: only the decoration kept last, never the grid lock.
void CVideoGridDlg::OnPaint(QPainter& painter)
{
    TGridDecor decor;
    {
        // Taking the grid lock here could deadlock: RedrawDecorations holds that lock while it
        // waits for the store, which is already locked around this call. The copy lets the mutex
        // go before any drawing starts.
        std::lock_guard<std::mutex> lock(m_decorMutex);
        decor = m_paintDecor;
    }
    CWindowDC dc(painter);
    DrawDecor(dc, decor, false);
}

void CVideoGridDlg::RedrawDecorations()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const TGridDecor decor = KeepDecor();
    DrawStore([&](QPainter& painter) {
        CWindowDC dc(painter);
        DrawDecor(dc, decor, false);
    });
}

// Every pass: only the frames' edges, and only where they changed or something was drawn over
// them since: an unchanged frame is neither drawn nor painted again.
void CVideoGridDlg::RedrawFrames()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Kept even if the decoration is hidden and nothing is drawn below, so that the next OnPaint
    // follows the current state.
    const TGridDecor decor = KeepDecor();
    if (decor.hidden)
        return;
    std::vector<RECT> edges;
    for (size_t i = 0; i < decor.panes.size(); ++i) {
        const TGridDecor::Pane& pane = decor.panes[i];
        if (!pane.visible || static_cast<int>(i) == decor.skipped)
            continue;
        // The frame's line and the selection's two-pixel pen, which lies on it and just outside.
        const RECT& r = pane.frame;
        // Four strips, each two pixels thick: a frame of 10,10 to 110,110 gives 9,9 to 111,11 for
        // the top and 9,9 to 11,111 for the left. The interior is not listed.
        edges.push_back(RECT{r.left - 1, r.top - 1, r.right + 1, r.top + 1});
        edges.push_back(RECT{r.left - 1, r.bottom - 1, r.right + 1, r.bottom + 1});
        edges.push_back(RECT{r.left - 1, r.top - 1, r.left + 1, r.bottom + 1});
        edges.push_back(RECT{r.right - 1, r.top - 1, r.right + 1, r.bottom + 1});
    }
    // Must be worked out before m_framesDrawn is replaced below. On the first pass there is
    // nothing to compare with, so the frames count as changed.
    const bool same = m_framesDrawn.has_value() && SameFrames(*m_framesDrawn, decor);
    RedrawStore(
        [&](QPainter& painter) {
            CWindowDC dc(painter);
            DrawDecor(dc, decor, true);
        },
        edges, same);
    m_framesDrawn = decor;
}

// Redraws one pane's strip from its current position and leaves the rest of the store alone.
// Position and caption are read under the grid lock before the store is entered.
void CVideoGridDlg::DrawPaneCaption(int channel)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!IsPaneIndex(channel) || !m_visible[channel] || m_panes[channel] == nullptr)
        return;
    RECT pane{};
    m_panes[channel]->GetHostRect(&pane);
    const std::string caption = m_captions[channel];
    DrawStore([&](QPainter& painter) {
        CWindowDC dc(painter);
        DrawCaptionStrip(dc, pane, caption);
    });
}

// The caption is stored even for a pane that is not visible, and appears once a layout shows that
// pane. KeepDecor puts it into the snapshot, or the next OnPaint would bring back the old text.
// DrawPaneCaption takes the lock anew and checks the pane again, as the layout may change in
// between.
void CVideoGridDlg::SetPaneStatus(BYTE channel, BYTE code, const char* channelName)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        if (!IsPaneIndex(channel))
            return;
        m_captions[channel] = PaneStatusCaption(code, channelName);
        KeepDecor();
    }
    DrawPaneCaption(channel);
}

std::string CVideoGridDlg::GetCaption(int channel) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return channel >= 0 && channel < GRID_MAX_PANES ? m_captions[channel] : std::string();
}

// rates must hold at least count entries. The rates are not part of the kept decoration, so a full
// redraw paints over them until the next call.
void CVideoGridDlg::DrawFpsOverlay(BYTE count, const BYTE* rates)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int n = std::min<int>(m_paneCount, count);
    std::vector<std::pair<RECT, BYTE>> boxes;
    for (int i = 0; i < n && i < GRID_MAX_PANES; ++i) {
        // Rates of 36 and above are not shown, and whatever the store holds at that place stays.
        if (!m_visible[i] || m_panes[i] == nullptr || rates[i] >= 36)
            continue;
        RECT pane{};
        m_panes[i]->GetHostRect(&pane);
        // The pane must be at least 30 pixels high. With its bottom at 300 the box spans 280 to
        // 295 and is 35 pixels wide.
        if (pane.bottom - pane.top > 29)
            boxes.emplace_back(RECT{pane.left + 3, pane.bottom - 20, pane.left + 38, pane.bottom - 5}, rates[i]);
    }
    if (boxes.empty())
        return;
    DrawStore([&](QPainter& painter) {
        CWindowDC dc(painter);
        for (const auto& [box, rate] : boxes) {
            // The text is drawn with a transparent background, so without this fill the digits of
            // the previous rate would show through.
            dc.FillRect(box, kKeyBrush);
            dc.SetBkMode(TRANSPARENT);
            dc.SetTextColor(kFpsText);
            dc.DrawText(std::to_string(rate) + "fps", box, DT_SINGLELINE | DT_BOTTOM);
        }
    });
}
