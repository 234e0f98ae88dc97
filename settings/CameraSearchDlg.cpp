/*
 * Runs one camera search at a time and turns a chosen result line into a channel record.
 * OnStartStop clears the old results and starts the thread, AddResultLine and ShowSearchStatus
 * queue its texts, OnSearchUpdate moves them into the controls, and OnSearchFinished joins the
 * thread after a last drain. A right click leads through the popup menu and WindowProc to
 * OnAssignToChannel, which parses the line and calls FillChannelSlot. The line's text is the only
 * link between a result and its record, so its layout matters to the parser.
 */
#include "settings/CameraSearchDlg.h"

#include "core/Messages.h"
#include "core/TextField.h"
#include "platform/KernelObject.h"
#include "platform/LangStrings.h"
#include "platform/Threads.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PopupMenu.h"
#include "settings/DialogColours.h"
#include "sources/CameraTable.h"

#include <QComboBox>
#include <QListWidget>
#include <QMouseEvent>

#include <cstdlib>
#include <cstring>

namespace {

constexpr UINT kSearching = 341;
constexpr UINT kFinished = 342;
constexpr UINT kIdle = 343;
constexpr UINT kMenuEntry = 344;
constexpr UINT kAllProtocols = 345;
constexpr UINT kPortLabel = 336;
constexpr UINT kIpLabel = 337;
constexpr UINT kCaptionError = 179;
constexpr UINT kNotStarted = 249;
constexpr UINT kUnreadableLine = 250;
constexpr int kMaxDots = 6;
// Counts the terminating NUL: a name of 31 bytes is still passed on, one of 32 is not.
constexpr size_t kProtocolNameMax = 32;
constexpr char kHdProtocol[] = "KORVEX HD";
// The built-in table's MJPEG model of that brand, which the other protocol's cameras are.
constexpr WORD kSearchedModelOffset = 2;

// What the station's loader reads back of each text field.
constexpr size_t kHostBytes = 78;
constexpr size_t kUserBytes = 29;
constexpr size_t kPasswordBytes = 29;

constexpr COLORREF kBackground = RGB(28, 114, 197);

const TDIALOG_MSGMAP_ENTRY kEntries[] = {
    OnCommandEntry(IDC_SEARCH_START, &CCameraSearchDlg::OnStartStop),
    OnMessageEntry(UM_QUIT_THREAD, &CCameraSearchDlg::OnSearchFinished),
    OnMessageEntry(UM_SEARCH_UPDATE, &CCameraSearchDlg::OnSearchUpdate),
};

} // namespace

const TDIALOG_MSGMAP CCameraSearchDlg::messageMap = {&CDialog::messageMap, kEntries,
                                                     sizeof kEntries / sizeof kEntries[0]};

CCameraSearchDlg::CCameraSearchDlg(QWidget* parent) : CDialog(CAMERA_SEARCH_TEMPLATE, parent) {}

CCameraSearchDlg::~CCameraSearchDlg()
{
    // The search thread holds a pointer to this object, so it must have ended before the members
    // go.
    StopSearch();
}

const TDIALOG_MSGMAP* CCameraSearchDlg::GetMessageMap() const
{
    return &messageMap;
}

void CCameraSearchDlg::SetResultSlots(TCHANNEL_CONFIG* records, DWORD count)
{
    // The pointer is kept, not a copy, so the records must outlive the dialog. The count also sets
    // how many channels the menu offers and which command ids WindowProc takes.
    m_pSlots = records;
    m_nSlots = count;
}

BOOL CCameraSearchDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    QImage background(1, 1, QImage::Format_RGB32);
    background.fill(ToQColor(kBackground));
    SetCtlColors(kDialogColorRules, kDialogColorRuleCount, background, kDialogControlColour);
    m_hThread = nullptr;
    m_bStop = false;
    const std::string all = LoadLangString(kAllProtocols);
    if (all.size() < kProtocolNameMax)
        SetDiscoveryAllProtocolsName(all.c_str());
    auto* results = qobject_cast<QListWidget*>(GetDlgItem(IDC_SEARCH_RESULTS));
    auto* protocols = qobject_cast<QComboBox*>(GetDlgItem(IDC_SEARCH_PROTOCOL));
    results->clear();
    // Mouse presses in an item view go to its viewport, so a filter on the list itself would not
    // see them.
    results->viewport()->installEventFilter(this);
    protocols->clear();
    for (int i = 0; i < 3; ++i)
        protocols->addItem(QString::fromStdString(GetDiscoveryProtocol(i).name));
    protocols->setCurrentIndex(0);
    m_nDots = 0;
    return TRUE;
}

void CCameraSearchDlg::ShowStatusText(const std::string& text)
{
    // The dot count runs from 0 to 6 and then starts again: the seventh text shows six dots, the
    // eighth none.
    SetDlgItemText(IDC_SEARCH_STATUS, text + " " + std::string(m_nDots, '.'));
    m_nDots = m_nDots >= kMaxDots ? 0 : static_cast<BYTE>(m_nDots + 1);
}

void CCameraSearchDlg::ShowSearchStatus(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_PendingStatus.push_back(text);
    // One message in the queue is enough for several entries. If posting fails the flag stays
    // false, so the entry waits and the next call posts again.
    if (!m_bUpdatePosted)
        m_bUpdatePosted = PostMessage(GetSafeHwnd(), UM_SEARCH_UPDATE, 0, 0) != FALSE;
}

bool CCameraSearchDlg::AddResultLine(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // The set remembers the lines since the search began, so a camera that answers twice with the
    // same text is queued once and the caller gets false.
    if (!m_Lines.insert(line).second)
        return false;
    m_PendingLines.push_back(line);
    if (!m_bUpdatePosted)
        m_bUpdatePosted = PostMessage(GetSafeHwnd(), UM_SEARCH_UPDATE, 0, 0) != FALSE;
    return true;
}

void CCameraSearchDlg::PostSearchEnded()
{
    PostMessage(GetSafeHwnd(), UM_QUIT_THREAD, 0, 0);
}

LRESULT CCameraSearchDlg::OnSearchUpdate(WPARAM, LPARAM)
{
    // Both queues are taken by swap, so the lock is not held while widgets are filled. Clearing
    // the flag under the same lock means an entry added later posts a fresh message and is not
    // left behind.
    std::vector<std::string> lines, status;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        lines.swap(m_PendingLines);
        status.swap(m_PendingStatus);
        m_bUpdatePosted = false;
    }
    auto* results = qobject_cast<QListWidget*>(GetDlgItem(IDC_SEARCH_RESULTS));
    for (const std::string& line : lines)
        results->addItem(QString::fromStdString(line));
    for (const std::string& text : status)
        ShowStatusText(text);
    return 0;
}

void CCameraSearchDlg::OnStartStop()
{
    m_nDots = 0;
    // A press during a search only raises the flag. The handle stays until OnSearchFinished closes
    // it, so no second thread starts while the first may still run.
    if (m_hThread != nullptr) {
        m_bStop = true;
        return;
    }
    // Copied into an atomic here because the thread asks for it through GetSearchProtocol. No
    // selection (-1) counts as the first protocol.
    m_nProtocol = std::max(qobject_cast<QComboBox*>(GetDlgItem(IDC_SEARCH_PROTOCOL))->currentIndex(), 0);
    qobject_cast<QListWidget*>(GetDlgItem(IDC_SEARCH_RESULTS))->clear();
    {
        // Without this, cameras found by the last search would count as duplicates and not be
        // listed again.
        std::lock_guard<std::mutex> lock(m_lock);
        m_Lines.clear();
        m_PendingLines.clear();
    }
    // Lowered before the thread exists, since a flag left from the last stop would tell the new
    // search to stop at once.
    m_bStop = false;
    DWORD threadId = 0;
    // Converted to the sink base first: its address can differ from that of this, and a void
    // pointer carries no type to adjust it by.
    m_hThread = CreateThread(nullptr, 0, CameraSearchThreadProc, static_cast<ICameraSearchSink*>(this), 0, &threadId);
    if (m_hThread != nullptr)
        SetDlgItemText(IDC_SEARCH_START, LoadLangString(kSearching));
    else
        ShowMessageBox(kCaptionError, kNotStarted);
}

LRESULT CCameraSearchDlg::OnSearchFinished(WPARAM, LPARAM)
{
    // Drains what is still queued, so the count below includes the last lines.
    OnSearchUpdate(0, 0);
    m_nDots = 0;
    const int count = qobject_cast<QListWidget*>(GetDlgItem(IDC_SEARCH_RESULTS))->count();
    SetDlgItemText(IDC_SEARCH_STATUS, FormatLangString(kFinished, count));
    SetDlgItemText(IDC_SEARCH_START, LoadLangString(kIdle));
    if (m_hThread != nullptr) {
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    return 0;
}

void CCameraSearchDlg::StopSearch()
{
    // Raised before the wait, which has no time limit and would otherwise last until the search
    // ran out by itself.
    m_bStop = true;
    if (m_hThread != nullptr) {
        // The thread only posts to this window, so it ends without waiting for it.
        WaitForSingleObject(m_hThread, INFINITE);
        CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
}

void CCameraSearchDlg::OnOK()
{
    StopSearch();
    CDialog::OnOK();
}

void CCameraSearchDlg::OnCancel()
{
    StopSearch();
    CDialog::OnCancel();
}

bool CCameraSearchDlg::eventFilter(QObject* watched, QEvent* event)
{
    auto* results = qobject_cast<QListWidget*>(GetDlgItem(IDC_SEARCH_RESULTS));
    if (results != nullptr && watched == results->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* press = static_cast<QMouseEvent*>(event);
        if (press->button() == Qt::RightButton) {
            OnResultsRightClick(press->position().toPoint());
            return true;
        }
    }
    return CDialog::eventFilter(watched, event);
}

void CCameraSearchDlg::OnResultsRightClick(const QPoint& at)
{
    auto* results = qobject_cast<QListWidget*>(GetDlgItem(IDC_SEARCH_RESULTS));
    // Takes the first row whose bottom edge lies below the click. With rows 20 high and a click at
    // y 45, rows 0 and 1 end at 20 and 40 and are passed over; row 2 ends at 60 and is chosen.
    for (int row = 0; row < results->count(); ++row) {
        const QRect line = results->visualItemRect(results->item(row));
        if (line.y() + line.height() <= at.y()) {
            results->clearSelection();
            continue;
        }
        results->setCurrentRow(row);
        CMenu menu;
        menu.CreatePopupMenu();
        // Channel 3 gets id 32103, which OnAssignToChannel turns back into slot 2.
        for (DWORD slot = 0; slot < m_nSlots; ++slot)
            menu.AppendMenu(MF_STRING, ID_ASSIGN_CHANNEL_FIRST + slot, FormatLangString(kMenuEntry, int(slot) + 1));
        const QPoint global = results->viewport()->mapToGlobal(at);
        menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, global.x(), global.y(), this, this);
        return;
    }
}

LRESULT CCameraSearchDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    const UINT command = LOWORD(wParam);
    if (msg == WM_COMMAND && command >= ID_ASSIGN_CHANNEL_FIRST && command < ID_ASSIGN_CHANNEL_FIRST + m_nSlots) {
        OnAssignToChannel(command);
        return 0;
    }
    return CDialog::WindowProc(msg, wParam, lParam);
}

void CCameraSearchDlg::OnAssignToChannel(UINT command)
{
    const DWORD slot = command - ID_ASSIGN_CHANNEL_FIRST;
    auto* results = qobject_cast<QListWidget*>(GetDlgItem(IDC_SEARCH_RESULTS));
    const int row = results->currentRow();
    if (slot >= m_nSlots || row < 0 || results->item(row) == nullptr || !results->item(row)->isSelected())
        return;
    const std::string line = results->item(row)->text().toStdString();
    // The host lies between the '=' after its label and the next comma, the port after the '='
    // behind its own label. The labels come from the language texts, so a line is readable only if
    // it carries the same ones.
    const size_t colon = line.find(':');
    const size_t ipAt = line.find(LoadLangString(kIpLabel));
    const size_t ipEquals = ipAt == std::string::npos ? std::string::npos : line.find('=', ipAt);
    const size_t ipEnd = ipEquals == std::string::npos ? std::string::npos : line.find(',', ipEquals);
    const size_t portAt = line.find(LoadLangString(kPortLabel));
    const size_t portEquals = portAt == std::string::npos ? std::string::npos : line.find('=', portAt);
    if (colon == std::string::npos || colon == 0 || ipEnd == std::string::npos || portEquals == std::string::npos) {
        ShowMessageBox(kCaptionError, kUnreadableLine);
        return;
    }
    // Drops the character before the colon too: in "ABC : ..." the colon is at 4 and the name is
    // "ABC". A colon at 0 was refused above, as 0 - 1 would wrap round.
    const std::string name = line.substr(0, colon - 1);
    // The offset moves the model in the low byte, so a key of 0x0300 becomes 0x0302.
    const WORD key = name == kHdProtocol ? 0 : static_cast<WORD>(FindCameraModelKey(name.c_str(), "") + kSearchedModelOffset);
    std::string user, password;
    const int protocol = FindDiscoveryProtocol(name.c_str());
    if (protocol >= 0) {
        user = GetDiscoveryProtocol(protocol).defaultUser;
        password = GetDiscoveryDefaultPassword(protocol);
    }
    const std::string address = line.substr(ipEquals + 1, ipEnd - ipEquals - 1);
    // Reading stops at the first character that is not a digit, so text may follow the port.
    const auto port = static_cast<int32_t>(std::strtol(line.c_str() + portEquals + 1, nullptr, 10));
    FillChannelSlot(slot, key, address, port, user, password);
}

void CCameraSearchDlg::FillChannelSlot(DWORD slot, WORD modelKey, const std::string& address, int32_t port,
                                       const std::string& user, const std::string& password)
{
    if (m_pSlots == nullptr || slot >= m_nSlots)
        return;
    TCHANNEL_CONFIG& c = m_pSlots[slot];
    c.status = 1;
    c.mode = CHANNEL_MODE_NETWORK;
    CopyTextField(c.netipaddr, sizeof c.netipaddr, address);
    CutTextField(c.netipaddr, sizeof c.netipaddr, kHostBytes);
    c.netport = port;
    c.netdomain = 0;
    c.ipcamera = 1;
    c.ipcammodel = modelKey;
    CopyTextField(c.username, sizeof c.username, user);
    CutTextField(c.username, sizeof c.username, kUserBytes);
    CopyTextField(c.passwd, sizeof c.passwd, password);
    CutTextField(c.passwd, sizeof c.passwd, kPasswordBytes);
    char path[CAMERA_STREAM_PATH_SIZE] = {};
    BYTE kind = 0;
    if (GetModelStreamPath(modelKey, path, &kind)) {
        CopyTextField(c.accessname, sizeof c.accessname, path);
        c.accessmode = kind;
    }
}
