// The preset tour panel: the selected camera's tour, stored at once in its recording record and
// its INI section as the user types. Rounds still to run ("nAutoPTZCycles", any 16-bit value),
// seconds at each preset ("nAutoPTZGap", 5 to 1800) and the presets in tour order
// ("nAutoPTZList", up to 32 of 1 to 30). The channel's command worker counts the rounds down and
// reads the list (the window's schedule pass the gap), so the record's fields are written atomically.
#pragma once

#include "view/SidePanelDlg.h"

#include <string>

constexpr UINT PTZ_TOUR_TEMPLATE = 356;
constexpr UINT IDC_TOUR_CYCLES = 1269;
constexpr UINT IDC_TOUR_GAP = 1268;
constexpr UINT IDC_TOUR_LIST = 1267;
constexpr WORD PRESET_TOUR_GAP_MIN = 5;
constexpr WORD PRESET_TOUR_GAP_MAX = 1800;
constexpr int PRESET_TOUR_TEXT_MAX = 511;

class CPtzTourDlg : public CSidePanelDlg
{
public:
    explicit CPtzTourDlg(IVideoGridOwner* owner, QWidget* parent = nullptr);
    ~CPtzTourDlg() override;

    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    const TDIALOG_MSGMAP* GetMessageMap() const override;

    // The selected channel's tour into the edits (nothing is stored by filling them).
    void LoadChannel();
    void OnCyclesChange();
    void OnGapChange();
    void OnGapKillFocus();
    void OnPresetListChange();

    int32_t Cycles() const { return m_nCycles; }

protected:
    static const TDIALOG_MSGMAP messageMap;

private:
    // Members into the edits; the edits' change notices meanwhile reach no handler.
    void FillEdits();
    bool Filling() const { return m_nFilling > 0; }
    // The selected channel's INI section key.
    void WriteChannelKey(int index, const char* key, const std::string& value);
    // The list edit cleared and message 179/text shown.
    void RefuseList(UINT text);

    int32_t m_nCycles = 0;
    int32_t m_nGap = 0;
    std::string m_strList;
    int m_nFilling = 0;
};
