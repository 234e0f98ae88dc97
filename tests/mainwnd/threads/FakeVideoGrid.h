// A grid that records every call the render thread makes, in order, with pane surfaces of its own.
#pragma once

#include "view/IVideoGrid.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// Turns grid calls into lines of text, the name and then the arguments, which a test reads back
// with Calls or Count. The test steers the answers through the constructor and the public fields:
// surface format, refused locks, pane sizes, planar support. Locked panes are byte vectors owned
// by this object, so it must outlive the threads that write to them. One mutex covers the log and
// the stall flag; the plain arrays have no lock, so a test sets them while no other thread uses
// the grid.
class CFakeVideoGrid final : public IVideoGrid
{
public:
    // Also the bound for every ch: the arrays are indexed without a check, so ch must be 0 to 31.
    static constexpr int kPanes = 32;

    explicit CFakeVideoGrid(BYTE format = 1) : m_format(format) { sizes.fill({320, 240}); }

    std::atomic<bool> overlay{false};
    // A pane set to true here refuses LockPane, but the attempt is still recorded.
    std::array<bool, kPanes> lockFails{};
    std::array<std::array<int32_t, 2>, kPanes> sizes{};
    // The bytes stay here after UnlockPane until the pane is locked again, so a test can look at
    // what was drawn.
    std::array<std::vector<BYTE>, kPanes> surfaces;
    // What GetPaneShow answers per pane (full size unless a test sets it), and the content sizes
    // the render thread reported; neither call is recorded.
    std::array<EPaneShow, kPanes> shows{};
    std::array<std::array<int32_t, 2>, kPanes> showSizes{};
    std::array<std::array<int32_t, 2>, kPanes> contents{};
    // Whether the panes take planar pictures (LockPanePicture: a YV12 surface of the source's size).
    std::atomic<bool> planar{false};

    // While stalled, FinishFrame waits: a render pass that never ends.
    void Stall(bool on)
    {
        std::lock_guard lock(m_mutex);
        m_stalled = on;
        m_wake.notify_all();
    }

    // Returns a copy, so the test can walk the list while the render thread keeps adding to the
    // log.
    std::vector<std::string> Calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    void ClearCalls()
    {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }
    // Compares the whole text, arguments included: "LockPane 3" finds the locks of that pane,
    // while "LockPane" alone finds none.
    int Count(const std::string& call) const
    {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (const std::string& c : m_calls)
            n += c == call;
        return n;
    }

    BYTE GetSurfaceFormat() const override { return overlay ? 6 : m_format; }
    BOOL IsOverlayFormat() const override { return overlay.load(); }

    // Rows take four bytes per pixel: at 320x240 the pitch is 1280 and the surface 307200 bytes.
    // With an unchanged size the bytes of the previous lock are kept.
    BOOL LockPane(int ch, BYTE** bits, int32_t* pitch) override
    {
        Note("LockPane " + std::to_string(ch));
        if (lockFails[ch])
            return FALSE;
        std::vector<BYTE>& surface = surfaces[ch];
        *pitch = sizes[ch][0] * 4;
        surface.resize(size_t(*pitch) * sizes[ch][1]);
        *bits = surface.data();
        return TRUE;
    }
    // One byte per pixel for the first plane and half as much again for the other two: 320x240
    // gives 115200 bytes, zeroed at each lock. Unlike LockPane, a refusal leaves no entry in the
    // log.
    BOOL LockPanePicture(int ch, BYTE** bits, int32_t* pitch) override
    {
        if (!planar)
            return FALSE;
        Note("LockPanePicture " + std::to_string(ch));
        std::vector<BYTE>& surface = surfaces[ch];
        *pitch = sizes[ch][0];
        surface.assign(size_t(*pitch) * sizes[ch][1] * 3 / 2, 0);
        *bits = surface.data();
        return TRUE;
    }
    BOOL UnlockPane(int ch) override { return Note("UnlockPane " + std::to_string(ch)), TRUE; }
    int32_t GetPaneSourceWidth(int ch) override { return sizes[ch][0]; }
    int32_t GetPaneSourceHeight(int ch) override { return sizes[ch][1]; }
    void ResizePaneSource(int ch, int32_t w, int32_t h) override
    {
        Note("ResizePaneSource " + std::to_string(ch) + " " + std::to_string(w) + "x" + std::to_string(h));
        sizes[ch] = {w, h};
    }
    EPaneShow GetPaneShow(int ch, int32_t* w, int32_t* h) override
    {
        *w = showSizes[ch][0];
        *h = showSizes[ch][1];
        return shows[ch];
    }
    void SetPaneContentSize(int ch, int32_t w, int32_t h) override { contents[ch] = {w, h}; }
    BOOL PresentPane(int ch, DWORD zoom) override
    {
        char text[48];
        std::snprintf(text, sizeof text, "PresentPane %d %08X", ch, zoom);
        return Note(text), TRUE;
    }
    void FinishFrame() override
    {
        // Recorded before the wait, so a stalled pass already counts as one FinishFrame. It also
        // has to come before the lock below, because Note takes the same mutex, which is not
        // recursive. The wait releases the mutex, so Count and Stall still work meanwhile.
        Note("FinishFrame");
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [&] { return !m_stalled; });
    }
    void RedrawFrames() override { Note("RedrawFrames"); }
    BOOL OnMonitorChanged() override { return Note("OnMonitorChanged"), FALSE; }
    BOOL Relayout() override { return Note("Relayout"), TRUE; }
    void RedrawDecorations() override { Note("RedrawDecorations"); }
    void ClearOverlay() override { Note("ClearOverlay"); }
    void ArrangeSingle() override { Note("ArrangeSingle"); }
    void ArrangePip() override { Note("ArrangePip"); }
    void Arrange1Plus2() override { Note("Arrange1Plus2"); }
    void Arrange2x2() override { Note("Arrange2x2"); }
    void Arrange1Plus5() override { Note("Arrange1Plus5"); }
    void Arrange3x3() override { Note("Arrange3x3"); }
    void Arrange4x3() override { Note("Arrange4x3"); }
    void Arrange1Plus14() override { Note("Arrange1Plus14"); }
    void Arrange4x4() override { Note("Arrange4x4"); }
    void Arrange5x4() override { Note("Arrange5x4"); }
    void Arrange5x5() override { Note("Arrange5x5"); }
    void Arrange6x5() override { Note("Arrange6x5"); }
    void Arrange6x6() override { Note("Arrange6x6"); }
    void Arrange3x2() override { Note("Arrange3x2"); }
    void Arrange1Plus8() override { Note("Arrange1Plus8"); }
    void PrevPage() override { Note("PrevPage"); }
    void NextPage() override { Note("NextPage"); }
    void NextLayout() override { Note("NextLayout"); }
    void NextPageWrap() override { Note("NextPageWrap"); }
    void ClearPane(int ch) override { Note("ClearPane " + std::to_string(ch)); }
    void SetPaneStatus(BYTE ch, BYTE code, const char* name) override
    {
        Note("SetPaneStatus " + std::to_string(ch) + " " + std::to_string(code) + " " + name);
    }
    void DrawFpsOverlay(BYTE count, const BYTE* rates) override
    {
        std::string text = "DrawFpsOverlay " + std::to_string(count);
        // The rates are appended as numbers: two panes at 25 and 30 give "DrawFpsOverlay 2 25 30".
        for (int i = 0; i < count; ++i)
            text += " " + std::to_string(rates[i]);
        Note(text);
    }

private:
    // Must not be called with m_mutex held.
    void Note(std::string call)
    {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }

    BYTE m_format;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stalled = false;
    std::vector<std::string> m_calls;
};
