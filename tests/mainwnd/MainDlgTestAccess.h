// Reaches the main window's private state for tests.
#pragma once

#include "mainwnd/MainDlg.h"

// Opens CMainDlg's private members to tests through static functions, so the window class needs no
// public setters for them. Those that return a plain reference let a test read a field and also
// prepare it before it drives the window, while Look hands back a copy and is for checking only.
// LoadSkinBitmaps and BindButtons run the window's own private set-up steps for tests that need a
// window with its real skin and controls.
class CMainDlgTestAccess
{
public:
    static void SetButton(CMainDlg& main, int channel, CSkinButton* button)
    {
        // The four looks get different numbers, so a test can tell from a button's bitmaps which
        // one was applied.
        TCHANNEL_BUTTON& b = main.m_ChannelButtons[channel];
        b.button = button;
        b.normalLook = 1;
        b.recordingLook = 2;
        b.motionLook = 3;
        b.scheduledLook = 4;
    }
    static DWORD& LayoutGroup(CMainDlg& main) { return main.m_nLayoutGroup; }
    static std::array<QWidget*, 3>& SidePanels(CMainDlg& main) { return main.m_pSidePanels; }
    static std::atomic<DWORD>& VideoOnly(CMainDlg& main) { return main.m_bVideoOnly; }
    static void LoadSkinBitmaps(CMainDlg& main) { main.LoadSkinBitmaps(); }
    static QImage& SkinBitmap(CMainDlg& main, int piece) { return main.m_bmpSkin[piece]; }
    static BYTE Look(const CMainDlg& main, int channel) { return main.m_nButtonLook[channel]; }
    static DWORD& TimerConnect(CMainDlg& main) { return main.m_nTimerConnect; }
    static DWORD& TimerPtzRepeat(CMainDlg& main) { return main.m_nTimerPtzRepeat; }
    static DWORD& TimerRemotePtzRepeat(CMainDlg& main) { return main.m_nTimerRemotePtzRepeat; }
    static BYTE& HeldPtzMove(CMainDlg& main) { return main.m_nHeldPtzMove; }
    static BYTE& RemotePtzMove(CMainDlg& main) { return main.m_nRemotePtzMove; }
    static BYTE& RemotePtzChannel(CMainDlg& main) { return main.m_nRemotePtzChannel; }
    static CVideoGridDlg*& VideoGrid(CMainDlg& main) { return main.m_pVideoGrid; }
    static DWORD& Started(CMainDlg& main) { return main.m_bStarted; }
    static const NOTIFYICONDATA& TrayIconData(const CMainDlg& main) { return main.m_nid; }
    // Binds the buttons to their ids and lays them out with their callbacks.
    static void BindButtons(CMainDlg& main)
    {
        // The exchange has to come first, because the layout works on the buttons it has bound.
        main.DoDataExchange();
        main.LayoutControls();
    }
};
