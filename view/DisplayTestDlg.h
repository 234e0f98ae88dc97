// The display test of the first start: a private 2x2 grid showing the built-in test card in the
// display mode under trial (overlay, YUY2 surfaces, or the screen's RGB), so the user sees at once
// whether the mode draws correctly and confirms it with OK.
#pragma once

#include "platform/ui/Dialog.h"
#include "view/VideoGridOwner.h"

#include <memory>

class CVideoGridDlg;

constexpr UINT DISPLAY_TEST_TEMPLATE = 277;
constexpr int IDC_DISPLAY_TEST_PLACEHOLDER = 1212;
constexpr UINT_PTR DISPLAY_TEST_TIMER = 21;
constexpr size_t DISPLAY_TEST_BUFFER_BYTES = 115328;

class CDisplayTestDlg : public CDialog, public IVideoGridOwner
{
public:
    CDisplayTestDlg(QWidget* parent, BOOL useOverlay, BOOL useYuy2);
    ~CDisplayTestDlg() override;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    // The card drawn again into the four panes.
    void OnTimer(UINT_PTR timerId) override;
    const TCTLCOLOR_RULE* OnCtlColor(UINT kind) const override;

    CVideoGridDlg* GetGrid() const { return m_pGrid; }
    BYTE GetDisplayFormat() const { return m_nDisplayFormat; }
    UINT_PTR GetTimer() const { return m_nTimer; }

    // --- IVideoGridOwner: no render thread, no main window ---
    DWORD GetRenderThreadId() const override { return 0; }
    int GetLayoutGroup() const override { return 0; }
    BYTE GetSelectedChannel() const override { return m_nSelected; }
    void SetSelectedChannel(BYTE channel) override { m_nSelected = channel; }
    bool IsVideoOnlyView() const override { return false; }

protected:
    // WM_MOVE, WM_SIZE, WM_SHOWWINDOW: the grid (and its overlay) follow the dialog.
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void FollowWindow();
    // Timer, grid and buffer go; the dialog ends (or is destroyed) after it.
    void CleanUp();

    BOOL m_bUseOverlay;
    BOOL m_bUseYuy2;
    CVideoGridDlg* m_pGrid = nullptr;
    BYTE m_nDisplayFormat = 0;
    UINT_PTR m_nTimer = 0;
    BOOL m_bReady = FALSE;
    std::unique_ptr<BYTE[]> m_pPicture;
    BYTE* m_pU = nullptr;
    BYTE* m_pV = nullptr;
    BYTE m_nSelected = 0;
};

// Start-up's trial of one display mode: the test dialog, modal without a parent; true for OK.
bool ConfirmDisplayMode(BOOL useOverlay, BOOL useYuy2);
