// The main window's skin: bitmaps, the buttons' looks and places, the see-through corners, the
// painting of the skin, the title and the clock, and the buttons that follow the selected channel.
#include "mainwnd/MainDlg.h"

#include "channel/Channel.h"
#include "core/IniSettings.h"
#include "core/TickState.h"
#include "mainwnd/CommandTrace.h"
#include "mainwnd/GuiLayout.h"
#include "mainwnd/MainWindowGlobals.h"
#include "mainwnd/SkinButtonTable.h"
#include "mainwnd/SkinRegion.h"
#include "platform/Clock.h"
#include "platform/ui/DlgItem.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/SurfaceHost.h"
#include "mainwnd/SidePanels.h"
#include "view/ImageAdjustDlg.h"
#include "view/PtzPresetDlg.h"
#include "view/PtzTourDlg.h"
#include "view/controls/SkinButton.h"

#include <QPainter>

#include <cstdio>

namespace {

// These values index m_bmpSkin, and OnPaint and BuildSkinRegion pick their pieces by them, so
// changing the order changes which image lands in which place.
enum ESkinBitmap
{
    SKIN_LEFT_BORDER,
    SKIN_TOP_STRIP,
    SKIN_RIGHT_PANEL,
    SKIN_RIGHT_FILLER,
    SKIN_BOTTOM_BAR,
    SKIN_BOTTOM_FILLER,
    SKIN_BOTTOM_RIGHT,
    SKIN_CLOCK,
};
constexpr int kChannelButtonSize = 24;
// BuildSkinRegion measures the right-hand and bottom corner pieces back from the layout's far
// edges with these three sizes. The two bottom pieces differ in height, so their tops do not line
// up: in a layout 768 high they start at 664 and 662.
constexpr int kCornerWidth = 213;
constexpr int kBottomBarHeight = 104;
constexpr int kBottomRightHeight = 106;
const QColor kTitleColour(40, 90, 160);
const QColor kClockColour(160, 160, 160);

// The move buttons stop the camera when released and start it when pressed.
constexpr UINT kPtzMoveButtons[] = {1248, 1249, 1246, 1247, 1252};
constexpr UINT kZoomButtons[] = {1250, 1251};
// These need more than the other groups: OnUpdateControls enables them only if the channel also
// passes its model check.
constexpr UINT kAuxButtons[] = {1254, 1255};
constexpr UINT kPanelSwitches[] = {1265, 1266};

// The layout stores width and height, not a far corner. QRect counts its last pixel as inside, so
// x 10 with cx 100 gives right() 109.
QRect ToQRect(const TLAYOUT_RECT& r)
{
    return QRect(r.x, r.y, r.cx, r.cy);
}

} // namespace

// Looks are set first, then the channel records, then places, and visibility last. The layout, the
// group and the mute state are read afresh on each call, so calling it again brings the buttons
// into line with them.
void CMainDlg::LayoutControls()
{
    const TGUI_LAYOUT& layout = CurrentLayout();
    // Any non-zero value is folded to 1, because both numbers are used as table indexes below.
    const int group = m_nLayoutGroup != 0 ? 1 : 0;
    const int muted = bMuteAudOut != 0 ? 1 : 0;
    for (const TSKIN_BUTTON& row : kSkinButtons) {
        CSkinButton* button = Button(row.controlId);
        if (button == nullptr)
            continue;
        // A group button has one look for normal, hover and pressed, chosen by the active group
        // and by which button it is. With group 1 active, ID_LAYOUT_GROUP0 takes kGroupLook[1][0]
        // and ID_LAYOUT_GROUP1 takes kGroupLook[1][1].
        if (row.controlId == ID_LAYOUT_GROUP0 || row.controlId == ID_LAYOUT_GROUP1) {
            const UINT look = kGroupLook[group][row.controlId == ID_LAYOUT_GROUP0 ? 0 : 1];
            button->SetBitmaps(look, look, look, 0);
        } else if (row.controlId == ID_MUTE_AUDIO) {
            button->SetBitmaps(kMuteLooks[muted][0], kMuteLooks[muted][1], kMuteLooks[muted][2], 0);
        } else {
            button->SetBitmaps(row.normal, row.hover, row.pressed, row.disabled);
        }
        button->SetCursorAndTip(&m_hCursor, row.tip);
        // The release handler is passed first and the press handler second; swapped, the camera
        // would start on release. Both capture this, so they must not be called once the main
        // window is gone.
        if (row.ptzMove)
            button->SetCallbacks(
                [this](CSkinButton* b) {
                    TraceCommand(static_cast<UINT>(GetDlgCtrlID(b)), "OnPtzButtonUp");
                    OnPtzButtonUp(b);
                },
                [this](CSkinButton* b) {
                    TraceCommand(static_cast<UINT>(GetDlgCtrlID(b)), "OnPtzButtonDown");
                    OnPtzButtonDown(b);
                });
    }
    for (int k = 0; k < CHANNEL_BUTTON_COUNT; ++k) {
        const TCHANNEL_LOOKS& looks = kChannelLooks[k];
        TCHANNEL_BUTTON& record = m_ChannelButtons[k];
        record.controlId = ChannelButtonId(k);
        record.normalLook = looks.normal;
        record.recordingLook = looks.recording;
        record.motionLook = looks.motion;
        record.scheduledLook = looks.scheduled;
        record.disabledLook = looks.disabled;
        record.tipText = looks.tip;
        // The pointer is taken from m_Buttons on the first call and kept afterwards. It is used
        // below without a null check, so the channel buttons must exist before this method runs.
        if (record.button == nullptr)
            record.button = m_Buttons[FIRST_CHANNEL_BUTTON + k];
        // The recording look doubles as the pressed look, and the normal one as the hover look.
        record.button->SetBitmaps(looks.normal, looks.normal, looks.recording, looks.disabled);
        // With 16 channels, buttons 16 and up are disabled. Nothing here enables them again, so a
        // later call with a larger count leaves them as they are.
        if (k >= g_ChannelCount)
            record.button->setEnabled(false);
        record.button->SetCursorAndTip(&m_hCursor, looks.tip);
    }
    for (const TSKIN_BUTTON& row : kSkinButtons) {
        if (CSkinButton* button = Button(row.controlId)) {
            const POINT at = SkinButtonPoint(layout, row);
            button->setGeometry(at.x, at.y, row.cx, row.cy);
            button->update();
        }
    }
    for (int k = 0; k < CHANNEL_BUTTON_COUNT; ++k) {
        CSkinButton* button = m_ChannelButtons[k].button;
        const POINT& at = layout.ptChannelButtons[k];
        button->setGeometry(at.x, at.y, kChannelButtonSize, kChannelButtonSize);
        button->update();
        button->show();
    }
    ShowControlGroups(SW_SHOW);
}

// Any command other than SW_HIDE shows the buttons, but of the two group lists only the active one
// appears. The lists are applied in order, so an id found in two of them ends up as the later one
// says.
void CMainDlg::ShowControlGroups(int cmd)
{
    auto apply = [this](UINT id, bool visible) {
        if (CSkinButton* button = Button(id))
            button->setVisible(visible);
    };
    const bool show = cmd != SW_HIDE;
    for (UINT id : kAlwaysShownFirst)
        apply(id, show);
    for (UINT id : kGroup0Buttons)
        apply(id, show && m_nLayoutGroup == 0);
    for (UINT id : kGroup1Buttons)
        apply(id, show && m_nLayoutGroup != 0);
    for (UINT id : kAlwaysShownLast)
        apply(id, show);
}

// This only fills m_SkinRects from the corner bitmaps at their places in the current layout; the
// window keeps its shape until ApplySkinRegion sets the mask. After a change of layout it has to
// run before that call.
void CMainDlg::BuildSkinRegion()
{
    const TGUI_LAYOUT& layout = CurrentLayout();
    const int w = layout.wWidth;
    const int h = layout.wHeight;
    m_SkinRects = ScanSkinCorners({{
        {&m_bmpSkin[SKIN_TOP_STRIP], 0, 0},
        {&m_bmpSkin[SKIN_RIGHT_PANEL], w - kCornerWidth, 0},
        {&m_bmpSkin[SKIN_BOTTOM_BAR], 0, h - kBottomBarHeight},
        {&m_bmpSkin[SKIN_BOTTOM_RIGHT], w - kCornerWidth, h - kBottomRightHeight},
    }});
}

// The mask is worked out from the window's size at this moment, so it does not follow a later
// resize by itself.
void CMainDlg::ApplySkinRegion(BOOL on)
{
    if (on)
        setMask(SkinRegionMask(rect(), m_SkinRects));
    else
        clearMask();
    update();
}

LRESULT CMainDlg::OnPaint(WPARAM, LPARAM)
{
    // The minimised window has no client area to paint here: the window manager shows the icon.
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (m_bVideoOnly)
        return 0;
    const TGUI_LAYOUT& layout = CurrentLayout();
    // Draws unscaled, taking the top left r.cx by r.cy pixels of the bitmap, whereas stretch below
    // scales the whole bitmap to the rectangle and skips an empty one.
    auto copy = [&](const TLAYOUT_RECT& r, ESkinBitmap piece) {
        painter.drawImage(QPoint(r.x, r.y), m_bmpSkin[piece], QRect(0, 0, r.cx, r.cy));
    };
    auto stretch = [&](const TLAYOUT_RECT& r, ESkinBitmap piece) {
        if (r.cx > 0 && r.cy > 0 && !m_bmpSkin[piece].isNull())
            painter.drawImage(ToQRect(r), m_bmpSkin[piece]);
    };
    copy(layout.rcLeftBorder, SKIN_LEFT_BORDER);
    copy(layout.rcTopStrip, SKIN_TOP_STRIP);
    copy(layout.rcRightPanel, SKIN_RIGHT_PANEL);
    stretch(layout.rcRightFiller, SKIN_RIGHT_FILLER);
    copy(layout.rcBottomStrip, SKIN_BOTTOM_BAR);
    stretch(layout.rcBottomFiller, SKIN_BOTTOM_FILLER);
    copy(layout.rcBottomRight, SKIN_BOTTOM_RIGHT);
    painter.setPen(kTitleColour);
    painter.drawText(QRect(10, 0, width() - 10, height()), Qt::AlignLeft | Qt::AlignTop,
                     QString::fromStdString(g_TitleText.Get()));
    // The time text stays empty until OnUpdateClock has run once in the normal view, so no clock
    // is drawn before that.
    if (m_bMiniView || m_strClockTime.empty())
        return 0;
    copy(layout.rcClock, SKIN_CLOCK);
    painter.setPen(kClockColour);
    // Both texts end at the clock's bottom right corner, which keeps them inside the only area
    // OnUpdateClock asks to repaint.
    const QRect clock = ToQRect(layout.rcClock);
    painter.drawText(QRect(QPoint(layout.ptTime.x, layout.ptTime.y), clock.bottomRight()),
                     Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(m_strClockTime));
    painter.drawText(QRect(QPoint(layout.ptDate.x, layout.ptDate.y), clock.bottomRight()),
                     Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(m_strClockDate));
    return 0;
}

LRESULT CMainDlg::OnUpdateClock(WPARAM, LPARAM)
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    // Cleared ahead of the early return, so that a message handled in the video-only or mini view
    // does not leave the flag set.
    g_ClockMsgPending.store(0);
    if (m_bVideoOnly || m_bMiniView)
        return 0;
    char text[32];
    // Zero padding keeps the width constant: 9:05:07 becomes 09:05:07.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.wHour, now.wMinute, now.wSecond);
    m_strClockTime = text;
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", now.wYear, now.wMonth, now.wDay);
    m_strClockDate = text;
    // Painting happens in the paint event: only the clock's rectangle is redrawn.
    update(ToQRect(CurrentLayout().rcClock));
    return 0;
}

LRESULT CMainDlg::OnUpdateControls(WPARAM, LPARAM)
{
    const BYTE selected = g_SelectedChannel.load();
    // The selection is checked against both limits before it indexes g_Channels. On this return,
    // and on the one for an empty slot, buttons and side panels keep their previous state.
    if (selected >= g_ChannelCount || selected >= MAX_CHANNELS)
        return 0;
    // A channel slot the station has not made (yet) is no selection either.
    CChannel* channel = g_Channels[selected].load();
    if (channel == nullptr)
        return 0;
    const bool enable = channel->IsLocalDevice() || channel->HasSource();
    const bool aux = enable && channel->IsKorvexModel4() != 0;
    auto setEnabled = [this](UINT id, bool on) {
        if (CSkinButton* button = Button(id)) {
            button->setEnabled(on);
            button->update();
        }
    };
    for (UINT id : kPtzMoveButtons)
        setEnabled(id, enable);
    for (UINT id : kZoomButtons)
        setEnabled(id, enable);
    for (UINT id : kAuxButtons)
        setEnabled(id, aux);
    for (UINT id : kPanelSwitches)
        setEnabled(id, enable);
    RefreshSidePanels(selected);
    return 0;
}

// Each panel is looked up separately, and one whose lookup gives null is skipped without holding
// up the others.
void CMainDlg::RefreshSidePanels(int)
{
    // The panels read the selected channel themselves.
    if (CImageAdjustDlg* image = AsImageAdjustPanel(GetSidePanel(ESidePanel::ImageAdjust)))
        image->ShowChannelValues();
    if (CPtzPresetDlg* presets = AsPtzPresetPanel(GetSidePanel(ESidePanel::PtzPreset)))
        presets->LoadChannel();
    if (CPtzTourDlg* tour = AsPtzTourPanel(GetSidePanel(ESidePanel::PtzTour)))
        tour->LoadChannel();
}
