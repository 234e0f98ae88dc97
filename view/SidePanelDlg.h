// What the three side panels beside the live view share (picture settings, PTZ presets, preset
// tour): a modeless child of the main window on the background picture 349, one colour table, the
// selected channel as the grid's owner knows it, and the synchronous calls into the channel and
// the capture module. A camera is asked on its channel's command worker and answers the panel's
// window, so one that never answers holds neither the window nor the channel's pictures. The calls are virtual so tests can
// record them.
#pragma once

#include "platform/ui/Dialog.h"

#include <QCursor>
#include <QImage>

class CChannel;
class IVideoGridOwner;

constexpr UINT SIDE_PANEL_BACKGROUND = 349;
constexpr COLORREF SIDE_PANEL_SOLID = RGB(82, 82, 82);

class CSidePanelDlg : public CDialog
{
public:
    CSidePanelDlg(UINT templateId, IVideoGridOwner* owner, QWidget* parent = nullptr);
    ~CSidePanelDlg() override;

    // Builds the panel as a hidden child window of `parent`; the main window places and shows it.
    // FALSE when the template is missing.
    virtual BOOL Create(QWidget* parent);

    BOOL OnInitDialog() override;
    // Enter and Esc in a panel's edit end nothing: the panel lives as long as the main window.
    void OnOK() override {}
    void OnCancel() override {}

    // The selected channel's index, or -1 without an owner.
    int SelectedIndex() const;
    // The selected channel when its index is below the channel count and the channel exists.
    CChannel* SelectedChannel() const;
    // A network camera with a source: configured as a network source of a camera (not another
    // station) below the channel count, with its channel made.
    bool IsPtzChannel(int index) const;

    // Posted to the channel's thread, whose command worker asks the camera: 0 when the post failed.
    virtual int SendCameraCommand(CChannel& channel, WPARAM command, LPARAM parameter);
    // Asked of the channel's command worker, which answers this panel's window with UM_CAMERA_IMAGE_SET
    // (param, the value's byte, done): 0 when the request could not be posted.
    virtual int SetCameraImageParam(CChannel& channel, BYTE param, DWORD value);
    // Asked of the channel's command worker, which answers this panel's window with
    // UM_PRESET_NAMES_LOADED.
    virtual void LoadPresetNames(CChannel& channel);
    virtual DWORD SetVideoProcAmp(int32_t device, DWORD packed);
    virtual DWORD ResetVideoProcAmp(int32_t device);

protected:
    const QCursor* Cursor() const { return &m_hCursor; }

    QImage m_bmpBackground;
    QCursor m_hCursor;

private:
    IVideoGridOwner* m_pOwner;
};
