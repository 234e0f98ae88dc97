// The camera search: searches the LAN with the chosen protocol on its own thread and lists the
// cameras that answer; a right click on a result copies it into one channel of the caller's
// working records. Nothing is stored or connected here.
//
// The search thread never touches a widget and never waits for this thread: its status texts and
// new lines go into a locked hand-over that a posted message drains, and the duplicate check runs
// on the dialog's own locked set of lines. Every way of closing stops and joins the thread.
#pragma once

#include "core/ChannelRecords.h"
#include "platform/KernelObject.h"
#include "platform/ui/Dialog.h"
#include "sources/CameraDiscovery.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

constexpr UINT CAMERA_SEARCH_TEMPLATE = 367;
constexpr int IDC_SEARCH_RESULTS = 1271;
constexpr int IDC_SEARCH_PROTOCOL = 1272;
constexpr int IDC_SEARCH_STATUS = 1273;
constexpr int IDC_SEARCH_START = 1128;
constexpr UINT ID_ASSIGN_CHANNEL_FIRST = 32101;
// The hand-over of the search thread's updates is drained by this posted message.
constexpr UINT UM_SEARCH_UPDATE = WM_USER + 0x367;

class CCameraSearchDlg : public CDialog, public ICameraSearchSink
{
public:
    explicit CCameraSearchDlg(QWidget* parent = nullptr);
    ~CCameraSearchDlg() override;

    const TDIALOG_MSGMAP* GetMessageMap() const override;
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    void SetResultSlots(TCHANNEL_CONFIG* records, DWORD count);
    void FillChannelSlot(DWORD slot, WORD modelKey, const std::string& address, int32_t port, const std::string& user,
                         const std::string& password);

    // What the search thread calls.
    void ShowSearchStatus(const std::string& text) override;
    bool AddResultLine(const std::string& line) override;
    bool IsSearchStopped() const override { return m_bStop.load(); }
    int GetSearchProtocol() const override { return m_nProtocol.load(); }
    void PostSearchEnded() override;

    void OnStartStop();
    LRESULT OnSearchFinished(WPARAM, LPARAM);
    LRESULT OnSearchUpdate(WPARAM, LPARAM);
    void OnAssignToChannel(UINT command);
    // A right button press at a point of the result list (its viewport's coordinates): selects
    // the line under it and opens the channel menu; below the last line nothing.
    void OnResultsRightClick(const QPoint& at);

    bool IsSearching() const { return m_hThread != nullptr; }

protected:
    static const TDIALOG_MSGMAP messageMap;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void StopSearch();
    void ShowStatusText(const std::string& text);

    HANDLE m_hThread = nullptr;
    std::atomic<int> m_nProtocol{0};
    std::atomic<bool> m_bStop{false};
    TCHANNEL_CONFIG* m_pSlots = nullptr;
    DWORD m_nSlots = 0;
    BYTE m_nDots = 0;

    std::mutex m_lock; // guards what follows
    std::set<std::string> m_Lines;
    std::vector<std::string> m_PendingLines;
    std::vector<std::string> m_PendingStatus;
    bool m_bUpdatePosted = false;
};
