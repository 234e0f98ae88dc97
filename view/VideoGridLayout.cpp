// The grid's layouts: each layout's page start, the panes' visibility and slot map, placing the
// panes of a layout's page, paging, and the overlay cell and frame correction of a pane.
#include "view/VideoGridDlg.h"

#include "core/Messages.h"
#include "core/SettingsRecords.h"
#include "platform/Threads.h"
#include "view/GridLayouts.h"
#include "view/VideoPaneDlg.h"

// A layout code and its stored page start decide which panes are placed and where. Arrange is the
// central step: it records the code, places the windows, resets the slot map and refreshes the
// kept decoration, and paging just moves the start and calls it again. GetOverlayPaneRect and
// AdjustFrameRect go the other way, from a pane through its slot and the page start to a cell.
// PageStartOf, PlacePane and ApplyLayout take no lock themselves, so their callers must hold the
// recursive grid lock.
int* CVideoGridDlg::PageStartOf(int code)
{
    const TGridLayout* layout = FindGridLayout(code);
    return layout != nullptr && layout->pageIndex >= 0 ? &m_pageStarts[layout->pageIndex] : nullptr;
}

// Gives 0 both for an unknown code and for a layout without a stored page start, which begins at
// pane 0.
int CVideoGridDlg::GetPageStart(int code) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const TGridLayout* layout = FindGridLayout(code);
    return layout != nullptr && layout->pageIndex >= 0 ? m_pageStarts[layout->pageIndex] : 0;
}

// The value is stored unchecked and moves nothing by itself; the next Arrange uses it, and
// ApplyLayout tests it against the pane count. ToggleSingleAt relies on this, setting the start
// before it posts the layout change.
void CVideoGridDlg::SetPageStart(int code, int start)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (int* page = PageStartOf(code))
        *page = start;
}

BOOL CVideoGridDlg::IsSingleLayout() const
{
    return GetLayout() == GRID_LAYOUT_SINGLE;
}

BOOL CVideoGridDlg::IsPaneVisible(int pane) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return pane >= 0 && pane < GRID_MAX_PANES && m_visible[pane] != 0;
}

CVideoPaneDlg* CVideoGridDlg::GetPane(int pane) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return PaneAt(pane);
}

// An index out of range also gives 0, which a caller cannot tell from a real slot 0.
BYTE CVideoGridDlg::GetSlot(int pane) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return pane >= 0 && pane < GRID_MAX_PANES ? m_slotMap[pane] : 0;
}

void CVideoGridDlg::SetSlot(int pane, BYTE slot)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (pane >= 0 && pane < GRID_MAX_PANES)
        m_slotMap[pane] = slot;
}

// Back to each pane in its own slot, which undoes the swaps made by dragging. The zoom reset is
// posted, so this does not wait for the render thread while holding the lock; with no render
// thread it is skipped.
void CVideoGridDlg::ResetSlotMap()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    for (int i = 0; i < GRID_MAX_PANES; ++i)
        m_slotMap[i] = static_cast<BYTE>(i);
    const DWORD renderThread = m_parent != nullptr ? m_parent->GetRenderThreadId() : 0;
    if (renderThread != 0)
        PostThreadMessage(renderThread, UM_ZOOM_RESET, 0, 0);
}

// The pane's window must exist; ApplyLayout checks that beforehand.
void CVideoGridDlg::PlacePane(int pane, RECT rect)
{
    CVideoPaneDlg* window = m_panes[pane];
    window->MoveWindow(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
    // In overlay mode the window is moved but stays hidden, so the grid window keeps getting the
    // mouse. m_visible therefore means that the pane is on the current page, not that its window
    // is shown.
    if (!m_overlayOn)
        window->ShowWindow(SW_SHOW);
    m_visible[pane] = 1;
}

// Places the panes of the layout's current page (client coordinates).
void CVideoGridDlg::ApplyLayout(int code)
{
    const TGridLayout* layout = FindGridLayout(code);
    if (layout == nullptr)
        return;
    // Every other layout starts from an empty page, so panes of the previous one cannot linger in
    // hit tests or in the decoration. For 6x6 the windows stay up and are moved in place, and
    // earlier m_visible flags survive.
    if (code != GRID_LAYOUT_6X6) {
        for (int i = 0; i < GRID_MAX_PANES; ++i) {
            if (m_panes[i] != nullptr)
                m_panes[i]->ShowWindow(SW_HIDE);
            m_visible[i] = 0;
        }
    }
    // Cells left empty show the background again, as under a hidden child window.
    Invalidate();
    RECT client{};
    GetClientScreenRect(&client);
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    const int start = layout->pageIndex >= 0 ? m_pageStarts[layout->pageIndex] : 0;
    const int count = m_paneCount;

    if (code == GRID_LAYOUT_PIP) {
        // Returning here leaves the page empty, as all panes were hidden above.
        if (start < 0 || start >= count || m_panes[start] == nullptr)
            return;
        RECT main{0, 0, width, height};
        InsetPaneRect(&main);
        PlacePane(start, main);
        const int inset = start + 1;
        // Not done through PlacePane, which would show the window in pane mode: the inset gets
        // only its position and its flag. With the last pane as the main picture there is no
        // inset.
        if (inset < count && m_panes[inset] != nullptr) {
            const RECT r = PipWindowInsetRect(main, width, height, SystemConfigField(&TSYSTEM_CONFIG::nPipPostion));
            m_panes[inset]->MoveWindow(r.left, r.top, r.right - r.left, r.bottom - r.top, TRUE);
            m_visible[inset] = 1;
        }
        return;
    }

    for (size_t k = 0; k < layout->cells.size(); ++k) {
        const int pane = start + static_cast<int>(k);
        // Pane numbers rise with k, so the first one past the end finishes the loop. With 16 panes
        // and a nine-cell page starting at 9, panes 9 to 15 fill cells 0 to 6 and two cells stay
        // empty.
        if (pane < 0 || pane >= count)
            break;
        // A missing pane leaves its own cell empty; the following panes do not move up.
        if (m_panes[pane] == nullptr)
            continue;
        RECT rect = GridCellRect(*layout, layout->cells[k], width, height);
        // The first cell of this layout gets a fixed one-pixel margin, with left and top set to 1
        // outright, in place of the common inset.
        if (code == GRID_LAYOUT_1_PLUS_5 && k == 0)
            rect = RECT{1, 1, rect.right - 1, rect.bottom - 1};
        else
            InsetPaneRect(&rect);
        PlacePane(pane, rect);
    }
}

// The order matters. m_layout is set first because the decoration and the frame correction read
// it, and KeepDecor comes last because it needs the new window positions, visibility flags and
// slot map. The last layout other than single is remembered for the double click that leaves the
// single view.
void CVideoGridDlg::Arrange(int code)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_layout = code;
    if (code != GRID_LAYOUT_SINGLE)
        m_lastMultiLayout = code;
    ApplyLayout(code);
    ResetSlotMap();
    KeepDecor();
}

void CVideoGridDlg::ArrangeSingle() { Arrange(GRID_LAYOUT_SINGLE); }
void CVideoGridDlg::ArrangePip() { Arrange(GRID_LAYOUT_PIP); }
void CVideoGridDlg::Arrange1Plus2() { Arrange(GRID_LAYOUT_1_PLUS_2); }
void CVideoGridDlg::Arrange2x2() { Arrange(GRID_LAYOUT_2X2); }
void CVideoGridDlg::Arrange1Plus5() { Arrange(GRID_LAYOUT_1_PLUS_5); }
void CVideoGridDlg::Arrange3x3() { Arrange(GRID_LAYOUT_3X3); }
void CVideoGridDlg::Arrange4x3() { Arrange(GRID_LAYOUT_4X3); }
void CVideoGridDlg::Arrange1Plus14() { Arrange(GRID_LAYOUT_1_PLUS_14); }
void CVideoGridDlg::Arrange4x4() { Arrange(GRID_LAYOUT_4X4); }
void CVideoGridDlg::Arrange5x4() { Arrange(GRID_LAYOUT_5X4); }
void CVideoGridDlg::Arrange5x5() { Arrange(GRID_LAYOUT_5X5); }
void CVideoGridDlg::Arrange6x5() { Arrange(GRID_LAYOUT_6X5); }
void CVideoGridDlg::Arrange6x6() { Arrange(GRID_LAYOUT_6X6); }
void CVideoGridDlg::Arrange3x2() { Arrange(GRID_LAYOUT_3X2); }
void CVideoGridDlg::Arrange1Plus8() { Arrange(GRID_LAYOUT_1_PLUS_8); }

void CVideoGridDlg::PrevPage()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const TGridLayout* layout = FindGridLayout(m_layout);
    int* start = PageStartOf(m_layout);
    // A non-null start means the layout was found too, so its step can be read. A start smaller
    // than the step stays put, which keeps it from going negative.
    if (start == nullptr || *start < layout->step)
        return;
    *start -= layout->step;
    Arrange(m_layout);
}

void CVideoGridDlg::NextPage()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const TGridLayout* layout = FindGridLayout(m_layout);
    int* start = PageStartOf(m_layout);
    // Stops at the last page: with 16 panes and a step of 9 the start goes from 0 to 9, and a
    // further call does nothing because 18 is past the end.
    if (start == nullptr || *start + layout->step >= m_paneCount)
        return;
    *start += layout->step;
    Arrange(m_layout);
}

void CVideoGridDlg::NextPageWrap()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const TGridLayout* layout = FindGridLayout(m_layout);
    int* start = PageStartOf(m_layout);
    if (start == nullptr)
        return;
    *start += layout->step;
    // With the same 16 panes and step of 9, a start of 9 becomes 18 and wraps to 0. Unlike
    // NextPage this arranges every time, so even a single page has its slot map and zoom reset.
    if (*start >= m_paneCount)
        *start = 0;
    Arrange(m_layout);
}

void CVideoGridDlg::NextLayout()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int next = NextGridLayout(m_parent != nullptr ? m_parent->GetLayoutGroup() : 0, m_layout);
    // Zero means there is no layout to move on to, and the current one stays untouched.
    if (next != 0)
        Arrange(next);
}

// The result is in overlay pixels, not window coordinates. When it returns FALSE, rect has not
// been written.
BOOL CVideoGridDlg::GetOverlayPaneRect(int channel, RECT* rect) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const TGridLayout* layout = FindGridLayout(m_layout);
    if (layout == nullptr)
        return FALSE;
    // After a drag has swapped panes 2 and 5, channel 2 has slot 5 and its picture goes to the
    // cell of pane 5. A channel outside the panes is used as its own slot.
    const int slot = channel >= 0 && channel < m_paneCount ? m_slotMap[channel] : channel;
    const int start = layout->pageIndex >= 0 ? m_pageStarts[layout->pageIndex] : 0;
    if (m_layout == GRID_LAYOUT_SINGLE) {
        *rect = RECT{0, 0, m_overlayWidth, m_overlayHeight};
        return TRUE;
    }
    // Any slot other than the page start gets the inset, so the caller must ask only for the two
    // panes on the page.
    if (m_layout == GRID_LAYOUT_PIP) {
        *rect = slot == start ? RECT{0, 0, m_overlayWidth, m_overlayHeight}
                              : PipOverlayInsetRect(SystemConfigField(&TSYSTEM_CONFIG::nPipPostion));
        return TRUE;
    }
    const int k = slot - start;
    // Past the page there is no cell (only visible panes are presented).
    if (k < 0 || k >= static_cast<int>(layout->cells.size()))
        return FALSE;
    *rect = GridCellRect(*layout, layout->cells[k], m_overlayWidth, m_overlayHeight);
    return TRUE;
}

// Applies in overlay mode only, and the correction belongs to the cell, not the pane: slot 7 on a
// page starting at 4 uses the one for cell 3. The offsets are added to each side, so a negative
// left moves that edge outwards. Without a correction the rectangle stays as it was.
void CVideoGridDlg::AdjustFrameRect(int pane, RECT* rect) const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_overlayOn || pane < 0 || pane >= GRID_MAX_PANES)
        return;
    const TGridLayout* layout = FindGridLayout(m_layout);
    if (layout == nullptr)
        return;
    const int start = layout->pageIndex >= 0 ? m_pageStarts[layout->pageIndex] : 0;
    RECT offsets{};
    if (!GetFrameCorrection(m_layout, m_slotMap[pane] - start, &offsets))
        return;
    rect->left += offsets.left;
    rect->top += offsets.top;
    rect->right += offsets.right;
    rect->bottom += offsets.bottom;
}
