/*
 * Runs a modal dialog that draws the four quarters of a test card into a 2x2 video grid and tells
 * whether the user pressed OK. OnInitDialog makes the picture buffer, the grid and the timer; each
 * tick then scales, converts and presents one quarter per pane. Move, resize and show events only
 * lay out and redraw the grid, and only while m_bReady is set. CleanUp takes it all down on OK, on
 * Cancel and in the destructor.
 */
#include "view/DisplayTestDlg.h"

#include "core/ColorConvert.h"
#include "platform/LangStrings.h"
#include "platform/ui/MessageBox.h"
#include "view/IVideoGrid.h"
#include "view/TestCard.h"
#include "view/VideoGridDlg.h"
#include "view/YuvScale.h"
#include "view/ZoomRect.h"

namespace {

constexpr COLORREF kBackground = RGB(51, 51, 51);
constexpr COLORREF kStaticText = RGB(255, 230, 220);

constexpr TCTLCOLOR_RULE kColors[] = {
    {CTLCOLOR_STATIC, kStaticText, 0, TRUE, CTLBRUSH_SOLID},
    {CTLCOLOR_EDIT, CLR_NONE, 0, TRUE, CTLBRUSH_SOLID},
    {CTLCOLOR_LISTBOX, CLR_NONE, 0, TRUE, CTLBRUSH_SOLID},
    {CTLCOLOR_BTN, CLR_NONE, 0, TRUE, CTLBRUSH_SOLID},
    {CTLCOLOR_DLG, CLR_NONE, 0, TRUE, CTLBRUSH_SOLID},
};

constexpr int kPictureWidth = 320;
constexpr int kPictureHeight = 240;

} // namespace

CDisplayTestDlg::CDisplayTestDlg(QWidget* parent, BOOL useOverlay, BOOL useYuy2)
    : CDialog(DISPLAY_TEST_TEMPLATE, parent), m_bUseOverlay(useOverlay), m_bUseYuy2(useYuy2)
{
}

CDisplayTestDlg::~CDisplayTestDlg()
{
    CleanUp();
}

BOOL CDisplayTestDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetCtlColors(kColors, sizeof kColors / sizeof kColors[0], QImage(), kBackground);

    QRect place;
    if (QWidget* placeholder = GetDlgItem(IDC_DISPLAY_TEST_PLACEHOLDER))
        place = placeholder->geometry();

    m_pPicture = std::make_unique<BYTE[]>(DISPLAY_TEST_BUFFER_BYTES);
    // The planes lie one after the other: Y takes 76800 bytes, U starts at 76800 and V at 96000,
    // with 19200 bytes each. They end at 115200, within the buffer's 115328.
    m_pU = m_pPicture.get() + kPictureWidth * kPictureHeight;
    m_pV = m_pU + kPictureWidth * kPictureHeight / 4;

    m_pGrid = new CVideoGridDlg(this, m_bUseOverlay, m_bUseYuy2, static_cast<BYTE>(GRID_LAYOUT_2X2));
    // On failure no timer is started and m_bReady stays FALSE; the grid object is left for CleanUp
    // to delete.
    if (!m_pGrid->Create(this) || !m_pGrid->Init(4, kPictureWidth, kPictureHeight)) {
        ShowMessageBox(179, 260);
        return FALSE;
    }
    m_pGrid->setGeometry(place);
    m_pGrid->show();
    m_pGrid->Arrange2x2();
    m_nDisplayFormat = m_pGrid->GetSurfaceFormat();

    // The overlay title wins when both flags are set.
    SetWindowText(LoadLangString(m_bUseOverlay ? 317 : m_bUseYuy2 ? 318 : 319));
    m_nTimer = SetTimer(DISPLAY_TEST_TIMER, 300);
    m_bReady = TRUE;
    return TRUE;
}

void CDisplayTestDlg::OnTimer(UINT_PTR timerId)
{
    if (timerId != DISPLAY_TEST_TIMER || m_pGrid == nullptr || !m_pPicture) {
        CDialog::OnTimer(timerId);
        return;
    }
    BYTE* y = m_pPicture.get();
    for (int i = 0; i < 4; ++i) {
        const BYTE* quarter = GetTestCardQuarter(i);
        constexpr int w = TEST_CARD_QUARTER_WIDTH;
        constexpr int h = TEST_CARD_QUARTER_HEIGHT;
        TYUV_PICTURE picture{w, h, w, w / 2, w / 2, const_cast<BYTE*>(quarter), const_cast<BYTE*>(quarter + w * h),
                             const_cast<BYTE*>(quarter + w * h + w * h / 4), YUV_PICTURE_FORMAT_I420};
        // The four quarters share one buffer, so each must be converted into its pane before the
        // next overwrites it.
        ScaleYuv420(&picture, kPictureWidth, kPictureHeight, y, m_pU, m_pV);
        m_pGrid->ResizePaneSource(i, kPictureWidth, kPictureHeight);
        BYTE* bits = nullptr;
        int32_t pitch = 0;
        if (!m_pGrid->LockPane(i, &bits, &pitch))
            continue; // skipped for this tick
        ConvertYuv420ToDisplay(m_nDisplayFormat, bits, pitch, y, m_pU, m_pV, kPictureWidth, kPictureWidth / 2,
                               kPictureWidth, kPictureHeight);
        m_pGrid->UnlockPane(i);
        m_pGrid->PresentPane(i, ZOOM_RECT_FULL);
    }
    // Runs once per tick, even when panes were skipped.
    m_pGrid->FinishFrame();
}

const TCTLCOLOR_RULE* CDisplayTestDlg::OnCtlColor(UINT kind) const
{
    for (const TCTLCOLOR_RULE& rule : kColors)
        if (rule.kind == kind)
            return &rule;
    return CDialog::OnCtlColor(kind);
}

void CDisplayTestDlg::FollowWindow()
{
    // Window events can come before OnInitDialog has finished or after CleanUp, when there is no
    // arranged grid to move.
    if (!m_bReady || m_pGrid == nullptr)
        return;
    m_pGrid->Relayout();
    m_pGrid->RedrawDecorations();
    if (m_pGrid->IsOverlayFormat())
        m_pGrid->ClearOverlay();
}

void CDisplayTestDlg::moveEvent(QMoveEvent* event)
{
    CDialog::moveEvent(event);
    FollowWindow();
}

void CDisplayTestDlg::resizeEvent(QResizeEvent* event)
{
    CDialog::resizeEvent(event);
    FollowWindow();
}

void CDisplayTestDlg::showEvent(QShowEvent* event)
{
    CDialog::showEvent(event);
    FollowWindow();
}

void CDisplayTestDlg::CleanUp()
{
    // The timer stops first, so that no tick meets a grid or buffer on its way out. Each member is
    // reset as it goes, which lets the destructor repeat the call after OK or Cancel.
    if (m_nTimer != 0) {
        KillTimer(m_nTimer);
        m_nTimer = 0;
    }
    m_bReady = FALSE;
    if (m_pGrid != nullptr) {
        m_pGrid->OnClose();
        delete m_pGrid;
        m_pGrid = nullptr;
    }
    m_pPicture.reset();
    // Both point into the picture buffer and own nothing, so they are only cleared.
    m_pU = nullptr;
    m_pV = nullptr;
}

void CDisplayTestDlg::OnOK()
{
    CleanUp();
    CDialog::OnOK();
}

void CDisplayTestDlg::OnCancel()
{
    CleanUp();
    CDialog::OnCancel();
}

bool ConfirmDisplayMode(BOOL useOverlay, BOOL useYuy2)
{
    CDisplayTestDlg dialog(nullptr, useOverlay, useYuy2);
    // Cancel, like any result other than IDOK, counts as not confirmed.
    return dialog.DoModal() == static_cast<int>(IDOK);
}
