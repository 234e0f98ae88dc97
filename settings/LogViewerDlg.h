// The event-log viewer: lists the records of both event-log files whose type is ticked and whose
// time lies inside a range of whole days. Command 2 (the search button, Esc, the close box) runs
// the search; only command 1 closes the dialog.
#pragma once

#include "platform/ui/Dialog.h"

#include <QImage>

#include <cstdio>
#include <string>

class CAutoExtentListBox;

constexpr UINT LOG_VIEWER_TEMPLATE = 263;
constexpr UINT IDC_LOG_LIST = 1178;
constexpr UINT IDC_LOG_FROM_DAY = 1179;
constexpr UINT IDC_LOG_TO_DAY = 1180;
// Check boxes of record types 0-4.
constexpr UINT kLogTypeCheckIds[5] = {1084, 1081, 1080, 1082, 1083};

constexpr COLORREF LOG_VIEWER_SOLID = RGB(60, 154, 240);

class CLogViewerDlg : public CDialog
{
public:
    explicit CLogViewerDlg(QWidget* parent = nullptr);

    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    const TDIALOG_MSGMAP* GetMessageMap() const override;

    void OnSearch();
    void ListLogFile(std::FILE* file, long size, DWORD start, DWORD end);

    QImage m_bmpBackground;
    BYTE m_TypeFilter[256] = {};
    CAutoExtentListBox* m_ResultList = nullptr;
    SYSTEMTIME m_FromDay{};
    SYSTEMTIME m_ToDay{};
    int m_bType[5] = {1, 0, 0, 0, 0};

protected:
    static const TDIALOG_MSGMAP messageMap;
};

// The packed start (hour 0) and end (hour 24) of a range of days.
DWORD PackDayStart(const SYSTEMTIME& day);
DWORD PackDayEnd(const SYSTEMTIME& day);
// "YYYY-MM-DD hh:mm:ss  text"
std::string FormatLogLine(DWORD time, const std::string& text);
