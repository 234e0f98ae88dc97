/*
 * Fills a list box with the event-log records that match the ticked types and the chosen days.
 * OnInitDialog sets both days to today. OnSearch reads the controls back, copies the ticks into
 * m_TypeFilter, packs the days into two bounds and hands the two files, one after the other, to
 * ListLogFile. That method walks a file record by record, reading the text of a match and skipping
 * the text of the others, so that the next header read starts in the right place. The files are
 * open only while a search runs.
 */
#include "settings/LogViewerDlg.h"

#include "core/EventLog.h"
#include "platform/Clock.h"
#include "platform/ui/DataExchange.h"
#include "settings/DialogBackground.h"
#include "view/controls/AutoExtentListBox.h"


#include <cstring>
#include <memory>

namespace {

const TDIALOG_MSGMAP_ENTRY kEntries[] = {
    OnCommandEntry(IDCANCEL, &CLogViewerDlg::OnSearch),
};

const TCTLCOLOR_RULE kColors[] = {
    {CTLCOLOR_EDIT, RGB(0, 255, 255), RGB(60, 154, 240), TRUE, CTLBRUSH_PATTERN},
    {CTLCOLOR_LISTBOX, RGB(38, 38, 38), CLR_NONE, TRUE, CTLBRUSH_SOLID},
    {CTLCOLOR_BTN, CLR_NONE, CLR_NONE, TRUE, CTLBRUSH_PATTERN},
    {CTLCOLOR_DLG, CLR_NONE, CLR_NONE, TRUE, CTLBRUSH_PATTERN},
    {CTLCOLOR_STATIC, RGB(255, 255, 255), CLR_NONE, TRUE, CTLBRUSH_PATTERN},
};

struct FileCloser
{
    void operator()(std::FILE* f) const
    {
        if (f != nullptr)
            std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Leaves the position at the end of the file, which is why ListLogFile rewinds first. A file that
// could not be opened, or an ftell failure (-1), counts as size 0 and is then passed over.
long FileSize(std::FILE* file)
{
    if (file == nullptr || std::fseek(file, 0, SEEK_END) != 0)
        return 0;
    const long size = std::ftell(file);
    return size > 0 ? size : 0;
}

} // namespace

const TDIALOG_MSGMAP CLogViewerDlg::messageMap = {&CDialog::messageMap, kEntries,
                                                  sizeof kEntries / sizeof kEntries[0]};

DWORD PackDayStart(const SYSTEMTIME& day)
{
    SYSTEMTIME t{};
    t.wYear = day.wYear;
    t.wMonth = day.wMonth;
    t.wDay = day.wDay;
    return PackEventLogTime(t);
}

DWORD PackDayEnd(const SYSTEMTIME& day)
{
    SYSTEMTIME t{};
    t.wYear = day.wYear;
    t.wMonth = day.wMonth;
    t.wDay = day.wDay;
    t.wHour = 24;
    return PackEventLogTime(t);
}

std::string FormatLogLine(DWORD time, const std::string& text)
{
    int year, month, day, hour, minute, second;
    UnpackEventLogTime(time, &year, &month, &day, &hour, &minute, &second);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d  ", year, month, day, hour, minute, second);
    return stamp + text;
}

CLogViewerDlg::CLogViewerDlg(QWidget* parent) : CDialog(LOG_VIEWER_TEMPLATE, parent) {}

const TDIALOG_MSGMAP* CLogViewerDlg::GetMessageMap() const
{
    return &messageMap;
}

void CLogViewerDlg::DoDataExchange(CDataExchange* pDX)
{
    // Set during the exchange, so the pointer is usable only after the first UpdateData;
    // OnInitDialog and OnSearch still test it for null.
    m_ResultList = SubclassDlgItem<CAutoExtentListBox>(IDC_LOG_LIST);
    DDX_DateTimeCtrl(pDX, IDC_LOG_FROM_DAY, m_FromDay);
    DDX_DateTimeCtrl(pDX, IDC_LOG_TO_DAY, m_ToDay);
    for (int type = 0; type < 5; ++type)
        DDX_Check(pDX, static_cast<int>(kLogTypeCheckIds[type]), m_bType[type]);
}

BOOL CLogViewerDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    LoadDialogBackground(this, &m_bmpBackground);
    SetCtlColors(kColors, sizeof kColors / sizeof kColors[0], m_bmpBackground, LOG_VIEWER_SOLID);
    std::memset(m_TypeFilter, 0, sizeof m_TypeFilter);
    GetLocalTime(&m_FromDay);
    m_ToDay = m_FromDay;
    UpdateData(FALSE);
    if (m_ResultList != nullptr)
        m_ResultList->ResetContent();
    return TRUE;
}

void CLogViewerDlg::OnSearch()
{
    UpdateData(TRUE);
    for (int type = 0; type < 5; ++type)
        m_TypeFilter[type] = m_bType[type] != 0 ? 1 : 0;
    if (m_ResultList == nullptr)
        return;
    m_ResultList->ResetContent();
    const DWORD start = PackDayStart(m_FromDay);
    const DWORD end = PackDayEnd(m_ToDay);
    if (start >= end)
        return;
    FilePtr first(std::fopen(CEventLog::FileName(1).c_str(), "rbe"));
    FilePtr second(std::fopen(CEventLog::FileName(0).c_str(), "rbe"));
    const long firstSize = FileSize(first.get());
    const long secondSize = FileSize(second.get());
    // The larger file is listed first, and file 1 goes first on a tie: with 900 bytes in file 1
    // and 1000 in file 0, file 0 leads. In this branch secondSize is above 0, so second cannot be
    // null.
    if (secondSize > firstSize) {
        ListLogFile(second.get(), secondSize, start, end);
        if (firstSize > 0)
            ListLogFile(first.get(), firstSize, start, end);
    } else {
        if (firstSize > 0)
            ListLogFile(first.get(), firstSize, start, end);
        if (secondSize > 0)
            ListLogFile(second.get(), secondSize, start, end);
    }
    const int count = m_ResultList->GetCount();
    if (count > 0)
        m_ResultList->scrollToItem(m_ResultList->item(count - 1), QAbstractItemView::PositionAtTop);
}

void CLogViewerDlg::ListLogFile(std::FILE* file, long size, DWORD start, DWORD end)
{
    std::rewind(file);
    TEVENTLOG_RECORD record{};
    // The size is in bytes and only caps the number of rounds; the first read that fails ends the
    // loop earlier.
    for (long round = 0; round < size; ++round) {
        if (!ReadEventLogHeader(file, &record))
            return;
        // OnSearch sets entries 0 to 4 only, so records of higher types are skipped. Both time
        // bounds are exclusive.
        if (m_TypeFilter[record.type] != 0 && start < record.time && record.time < end) {
            if (!ReadEventLogText(file, &record))
                return;
            m_ResultList->AddString(FormatLogLine(record.time, record.text));
        } else if (!SkipEventLogText(file, record)) {
            return;
        }
    }
}
