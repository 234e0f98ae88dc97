/*
 * Edits the selected channel's preset tour and stores an accepted change at once, first in
 * g_RecordConfig and then in the INI file. LoadChannel copies the record into the members and
 * FillEdits shows them; the change handlers read the edits directly. Setting an edit's text raises
 * the same notice as typing does, so m_nFilling is raised around a fill and the handlers return
 * while it is above 0. A gap out of range waits in the edit until the focus leaves it, while a bad
 * list is refused at once.
 */
#include "view/PtzTourDlg.h"

#include "core/GuiSizes.h"
#include "core/IniSettings.h"
#include "core/SettingsPaths.h"
#include "core/SettingsSaveReport.h"
#include "core/StationGlobals.h"
#include "platform/ui/DataExchange.h"
#include "platform/ui/MessageBox.h"
#include "view/PresetTourList.h"

#include <QLineEdit>

#include <atomic>
#include <cstdio>

namespace {

constexpr UINT kErrorCaption = 179;
constexpr UINT kListCharactersText = 239;
constexpr UINT kListPresetsText = 240;

using D = CPtzTourDlg;
const TDIALOG_MSGMAP_ENTRY kEntries[] = {
    OnNotifyEntry(EN_CHANGE, IDC_TOUR_CYCLES, &D::OnCyclesChange),
    OnNotifyEntry(EN_CHANGE, IDC_TOUR_GAP, &D::OnGapChange),
    OnNotifyEntry(EN_CHANGE, IDC_TOUR_LIST, &D::OnPresetListChange),
    OnNotifyEntry(EN_KILLFOCUS, IDC_TOUR_GAP, &D::OnGapKillFocus),
};

// Number edit <- member (the panel never reads its edits through the exchange).
void ShowNumber(CDataExchange* pDX, int id, int32_t value)
{
    if (pDX->m_bSaveAndValidate)
        return;
    if (auto* edit = qobject_cast<QLineEdit*>(pDX->m_pDlgWnd->GetDlgItem(id)))
        edit->setText(QString::number(value));
}

// GetDlgItemInt of a signed edit: 0 for no number.
int32_t EditNumber(const CDialog& dialog, UINT id)
{
    int32_t value = 0;
    ReadSignedNumberText(dialog.GetDlgItemText(static_cast<int>(id)), &value);
    return value;
}

} // namespace

const TDIALOG_MSGMAP CPtzTourDlg::messageMap = {&CDialog::messageMap, kEntries, sizeof kEntries / sizeof kEntries[0]};

CPtzTourDlg::CPtzTourDlg(IVideoGridOwner* owner, QWidget* parent) : CSidePanelDlg(PTZ_TOUR_TEMPLATE, owner, parent) {}

CPtzTourDlg::~CPtzTourDlg() = default;

const TDIALOG_MSGMAP* CPtzTourDlg::GetMessageMap() const
{
    return &messageMap;
}

void CPtzTourDlg::DoDataExchange(CDataExchange* pDX)
{
    ShowNumber(pDX, IDC_TOUR_CYCLES, m_nCycles);
    ShowNumber(pDX, IDC_TOUR_GAP, m_nGap);
    DDX_Text(pDX, IDC_TOUR_LIST, m_strList);
}

void CPtzTourDlg::FillEdits()
{
    // Counted rather than flagged, so that a fill inside another fill does not let notices through
    // when the inner one ends. UpdateData rewrites all three edits, so the members must be up to
    // date before this is called.
    ++m_nFilling;
    UpdateData(FALSE);
    --m_nFilling;
}

BOOL CPtzTourDlg::OnInitDialog()
{
    // The base fills the edits from the members: that is no typing either.
    ++m_nFilling;
    CSidePanelDlg::OnInitDialog();
    --m_nFilling;
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
    if (auto* list = qobject_cast<QLineEdit*>(GetDlgItem(IDC_TOUR_LIST)))
        list->setMaxLength(PRESET_TOUR_TEXT_MAX);
    if (g_GuiSizeIndex == 0) {
        // The three arrays run in step, one label and edit pair per index, 41 pixels apart. Each
        // edit starts 16 below its label's top, so the last one covers y 102 to 123.
        const int tops[3] = {4, 45, 86};
        const UINT labels[3] = {1007, 1008, 1009};
        const UINT edits[3] = {IDC_TOUR_CYCLES, IDC_TOUR_GAP, IDC_TOUR_LIST};
        for (int i = 0; i < 3; ++i) {
            if (QWidget* label = GetDlgItem(static_cast<int>(labels[i])))
                label->setGeometry(5, tops[i], 109, 14);
            if (QWidget* edit = GetDlgItem(static_cast<int>(edits[i])))
                edit->setGeometry(5, tops[i] + 16, 109, 21);
        }
    }
    // Until here the members hold their defaults; this replaces them with the selected channel's
    // tour.
    LoadChannel();
    return TRUE;
}

void CPtzTourDlg::LoadChannel()
{
    const int index = SelectedIndex();
    const bool enabled = IsPtzChannel(index);
    for (UINT id : {IDC_TOUR_CYCLES, IDC_TOUR_GAP, IDC_TOUR_LIST})
        EnableDlgItem(static_cast<int>(id), enabled ? TRUE : FALSE);
    // g_RecordConfig is indexed only after IsPtzChannel has accepted the index.
    if (enabled) {
        TRECORD_CONFIG& record = g_RecordConfig[index];
        m_nCycles = std::atomic_ref<WORD>(record.nAutoPTZCycles).load();
        m_nGap = std::atomic_ref<WORD>(record.nAutoPTZGap).load();
        BYTE list[PRESET_TOUR_LENGTH];
        // Copied entry by entry, since each entry is atomic on its own and not the list as a
        // whole; the formatter then works on the plain copy.
        for (int i = 0; i < PRESET_TOUR_LENGTH; ++i)
            list[i] = std::atomic_ref<BYTE>(record.nAutoPTZList[i]).load();
        m_strList = FormatPresetTourList(list);
    } else {
        // Cleared so that the disabled edits do not go on showing the previous channel's tour.
        m_nCycles = 0;
        m_nGap = 0;
        m_strList.clear();
    }
    FillEdits();
}

void CPtzTourDlg::WriteChannelKey(int index, const char* key, const std::string& value)
{
    char section[24];
    // Sections count from 1 with at least two digits: index 0 gives Channel01, index 11 gives
    // Channel12. Even the longest int needs only 19 of the 24 bytes, NUL included.
    std::snprintf(section, sizeof section, "Channel%02d", index + 1);
    // The callers have already updated the record, so a failed write leaves the new value in use
    // and is passed to the report.
    ReportSettingsSave(g_IniFilePath, IniWriteString(section, key, value.c_str(), g_IniFilePath) != FALSE);
}

void CPtzTourDlg::OnCyclesChange()
{
    const int index = SelectedIndex();
    // Filling() keeps the FillEdits call below from entering this handler again, and the range
    // test guards the index into g_RecordConfig.
    if (Filling() || index < 0 || index >= MAX_CHANNELS)
        return;
    const int32_t n = EditNumber(*this, IDC_TOUR_CYCLES);
    m_nCycles = n;
    // Writing the number back turns a text that holds no number into 0.
    FillEdits();
    const WORD stored = static_cast<WORD>(n);
    std::atomic_ref<WORD>(g_RecordConfig[index].nAutoPTZCycles).store(stored);
    WriteChannelKey(index, "nAutoPTZCycles", std::to_string(stored));
}

void CPtzTourDlg::OnGapChange()
{
    const int index = SelectedIndex();
    if (Filling() || index < 0 || index >= MAX_CHANNELS)
        return;
    // As a UINT a negative number becomes a very large one, so the upper limit refuses it without
    // a test of its own.
    const UINT n = static_cast<UINT>(EditNumber(*this, IDC_TOUR_GAP));
    // Below 5 the user may still be typing the next digit.
    if (n < PRESET_TOUR_GAP_MIN || n > PRESET_TOUR_GAP_MAX)
        return;
    m_nGap = static_cast<int32_t>(n);
    FillEdits();
    std::atomic_ref<WORD>(g_RecordConfig[index].nAutoPTZGap).store(static_cast<WORD>(n));
    WriteChannelKey(index, "nAutoPTZGap", std::to_string(n));
}

// Settles a number that OnGapChange left unstored. Typing 30 stores nothing at the 3 and 30 at the
// next digit; leaving the edit at 3 stores 5. Typing 2000 stores 200 on the way, and leaving the
// edit then stores 1800.
void CPtzTourDlg::OnGapKillFocus()
{
    const int index = SelectedIndex();
    if (Filling() || index < 0 || index >= MAX_CHANNELS)
        return;
    UINT n = static_cast<UINT>(EditNumber(*this, IDC_TOUR_GAP));
    if (n < PRESET_TOUR_GAP_MIN)
        n = PRESET_TOUR_GAP_MIN;
    else if (n > PRESET_TOUR_GAP_MAX)
        n = PRESET_TOUR_GAP_MAX;
    m_nGap = static_cast<int32_t>(n);
    FillEdits();
    std::atomic_ref<WORD>(g_RecordConfig[index].nAutoPTZGap).store(static_cast<WORD>(n));
    WriteChannelKey(index, "nAutoPTZGap", std::to_string(n));
}

void CPtzTourDlg::RefuseList(UINT text)
{
    // The member is emptied first because FillEdits copies it into the edit; done that way, the
    // clearing raises no second change notice.
    m_strList.clear();
    FillEdits();
    ShowMessageBox(kErrorCaption, text);
}

void CPtzTourDlg::OnPresetListChange()
{
    const int index = SelectedIndex();
    if (Filling() || index < 0 || index >= MAX_CHANNELS)
        return;
    std::string text = GetDlgItemText(IDC_TOUR_LIST);
    // The edit's own limit counts UTF-16 units and this one counts bytes, so the text is limited
    // again as read.
    if (text.size() > PRESET_TOUR_TEXT_MAX)
        text.resize(PRESET_TOUR_TEXT_MAX);
    // An emptied edit stores nothing: the user can clear it and type a new list while the record
    // keeps the last one.
    if (text.empty())
        return;
    // The member follows the typed text, so that a fill from another edit's handler shows it
    // unchanged.
    m_strList = text;
    // Parsed whole before anything is stored: a bad item leaves the record and the INI as they were.
    BYTE list[PRESET_TOUR_LENGTH] = {};
    // A list is stored as it grows: "1", "1," and "1,3" all parse. Going on to "1,31" gives
    // BadPreset, which clears the edit, while the record keeps 1,3 from the step before.
    switch (ParsePresetTourList(text, list)) {
    case ETourListParse::BadCharacter:
        RefuseList(kListCharactersText);
        return;
    case ETourListParse::BadPreset:
        RefuseList(kListPresetsText);
        return;
    case ETourListParse::Ok:
        break;
    }
    // All 32 entries are stored, so the zeros behind the last item end the list and wipe the tail
    // of a longer earlier one.
    for (int i = 0; i < PRESET_TOUR_LENGTH; ++i)
        std::atomic_ref<BYTE>(g_RecordConfig[index].nAutoPTZList[i]).store(list[i]);
    // The INI gets the parsed list formatted again, not the typed text: "1,5," is written as
    // "1,5".
    WriteChannelKey(index, "nAutoPTZList", FormatPresetTourList(list));
}
