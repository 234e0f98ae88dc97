// The PTZ preset panel: for the selected channel, when it is a network camera with a source, the
// camera's presets (a click moves the camera there), storing the camera's position under a typed
// preset number, and reading the preset list again. For any other channel the controls are off
// and the list is empty.
#pragma once

#include "view/SidePanelDlg.h"

#include <string>

class CSkinButton;
class QListWidget;

constexpr UINT PTZ_PRESET_TEMPLATE = 345;
constexpr UINT IDC_PRESET_NUMBER = 1078;
constexpr UINT IDC_PRESET_SET = 1128;
constexpr UINT IDC_PRESET_REFRESH = 1129;
constexpr UINT IDC_PRESET_LIST = 1266;
constexpr int PRESET_NUMBER_MAX_CHARS = 32;

class CPtzPresetDlg : public CSidePanelDlg
{
public:
    explicit CPtzPresetDlg(IVideoGridOwner* owner, QWidget* parent = nullptr);
    ~CPtzPresetDlg() override;

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    const TDIALOG_MSGMAP* GetMessageMap() const override;

    // The selected channel's state: the controls on or off, the list filled or emptied.
    void LoadChannel();
    void FillPresetList();
    void OnSetPreset();
    void OnGotoPreset();
    // Asks the channel for its list again; the panel shows what it had until the answer.
    void OnRefreshPresets();
    // The channel's answer: the list refilled when that channel is still the selected one.
    LRESULT OnPresetNamesLoaded(WPARAM wParam, LPARAM lParam);

    QListWidget* List() const;

protected:
    static const TDIALOG_MSGMAP messageMap;

private:
    CSkinButton* m_btnSet = nullptr;
    CSkinButton* m_btnRefresh = nullptr;
    std::string m_strPreset;
};
