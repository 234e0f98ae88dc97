/*
 * Shows the selected channel's camera presets and turns clicks on the panel into camera commands.
 * LoadChannel switches the controls and fills the list from the names the channel holds. A refresh
 * only starts a load; the rows are filled again when UM_PRESET_NAMES_LOADED arrives for the
 * channel still selected. Storing and moving both look the channel up at the moment of the click
 * and check its camera model before a command is sent.
 */
#include "view/PtzPresetDlg.h"

#include "channel/Channel.h"
#include "core/CameraCodes.h"
#include "core/DecimalText.h"
#include "core/Messages.h"
#include "core/GuiSizes.h"
#include "platform/ui/DataExchange.h"
#include "sources/CameraTable.h"
#include "view/controls/SkinButton.h"

#include <QListWidget>

#include <cstring>
#include <vector>

namespace {

constexpr UINT kSetNormal = 351, kSetHover = 352, kSetPressed = 353, kSetTip = 175;
constexpr UINT kRefreshNormal = 354, kRefreshHover = 355, kRefreshPressed = 350, kRefreshTip = 176;
// Room for the names of one channel with their NULs. FillPresetList hands this size to the channel
// and stops reading there.
constexpr int kPresetBufferBytes = 8000;

using D = CPtzPresetDlg;
const TDIALOG_MSGMAP_ENTRY kEntries[] = {
    OnCommandEntry(IDC_PRESET_SET, &D::OnSetPreset),
    OnCommandEntry(IDC_PRESET_REFRESH, &D::OnRefreshPresets),
    OnNotifyEntry(LBN_SELCHANGE, IDC_PRESET_LIST, &D::OnGotoPreset),
    OnMessageEntry(UM_PRESET_NAMES_LOADED, &D::OnPresetNamesLoaded),
};

} // namespace

const TDIALOG_MSGMAP CPtzPresetDlg::messageMap = {&CDialog::messageMap, kEntries, sizeof kEntries / sizeof kEntries[0]};

CPtzPresetDlg::CPtzPresetDlg(IVideoGridOwner* owner, QWidget* parent)
    : CSidePanelDlg(PTZ_PRESET_TEMPLATE, owner, parent)
{
}

CPtzPresetDlg::~CPtzPresetDlg() = default;

const TDIALOG_MSGMAP* CPtzPresetDlg::GetMessageMap() const
{
    return &messageMap;
}

QListWidget* CPtzPresetDlg::List() const
{
    return qobject_cast<QListWidget*>(GetDlgItem(IDC_PRESET_LIST));
}

void CPtzPresetDlg::DoDataExchange(CDataExchange* pDX)
{
    m_btnSet = SubclassDlgItem<CSkinButton>(IDC_PRESET_SET);
    m_btnRefresh = SubclassDlgItem<CSkinButton>(IDC_PRESET_REFRESH);
    DDX_Text(pDX, IDC_PRESET_NUMBER, m_strPreset);
    // Kept directly after the DDX_Text of the same edit, as MFC's exchange expects of a
    // validation.
    DDV_MaxChars(pDX, m_strPreset, PRESET_NUMBER_MAX_CHARS);
}

BOOL CPtzPresetDlg::OnInitDialog()
{
    // The base call comes first: the exchange run by it sets m_btnSet and m_btnRefresh, which the
    // skinning below needs.
    CSidePanelDlg::OnInitDialog();
    QFont small = font();
    small.setPixelSize(11);
    setFont(small);
    // The skinned buttons take their bitmaps' size; they keep the template's place and size.
    auto skin = [this](CSkinButton* button, UINT normal, UINT hover, UINT pressed, UINT tip) {
        if (button == nullptr)
            return;
        const QRect place = button->geometry();
        button->SetBitmaps(normal, hover, pressed, 0);
        button->SetCursorAndTip(Cursor(), tip);
        button->setGeometry(place);
        button->show();
    };
    skin(m_btnSet, kSetNormal, kSetHover, kSetPressed, kSetTip);
    skin(m_btnRefresh, kRefreshNormal, kRefreshHover, kRefreshPressed, kRefreshTip);
    // Size index 0 has its own layout: the list covers y 56 to 114 and the refresh button starts
    // right under it at 114.
    if (g_GuiSizeIndex == 0) {
        if (QWidget* list = GetDlgItem(IDC_PRESET_LIST))
            list->setGeometry(5, 56, 109, 58);
        if (m_btnRefresh != nullptr)
            m_btnRefresh->setGeometry(73, 114, 40, 10);
    }
    if (QListWidget* list = List())
        list->clear();
    return TRUE;
}

void CPtzPresetDlg::LoadChannel()
{
    const BOOL enabled = IsPtzChannel(SelectedIndex()) ? TRUE : FALSE;
    for (UINT id : {IDC_PRESET_NUMBER, IDC_PRESET_SET, IDC_PRESET_LIST, IDC_PRESET_REFRESH})
        EnableDlgItem(static_cast<int>(id), enabled);
    // For any other channel the list is emptied, so that no row of the previous camera is left to
    // click.
    if (enabled)
        FillPresetList();
    else if (QListWidget* list = List())
        list->clear();
}

// Reads the names as one run of NUL-terminated texts. Without a channel or a list control it
// returns early and leaves the rows as they are.
void CPtzPresetDlg::FillPresetList()
{
    CChannel* channel = SelectedChannel();
    QListWidget* list = List();
    if (channel == nullptr || list == nullptr)
        return;
    // Zero-filled, so that bytes the channel does not write read as empty names.
    std::vector<char> names(kPresetBufferBytes, '\0');
    const int count = channel->GetPresetNames(names.data(), kPresetBufferBytes);
    list->clear();
    const char* at = names.data();
    const char* end = names.data() + kPresetBufferBytes;
    // Stops at the reported count or at the end of the buffer, whichever comes first; a count of 0
    // or less adds no row.
    for (int i = 0; i < count && at < end; ++i) {
        // strnlen keeps a name without a NUL inside the buffer. After a name of 4 bytes at offset
        // 0 the next one is read at offset 5. An empty name still gets its row, which keeps rows
        // and preset numbers in step.
        const size_t length = strnlen(at, static_cast<size_t>(end - at));
        list->addItem(QString::fromUtf8(at, static_cast<qsizetype>(length)));
        at += length + 1;
    }
}

// Takes the number from the edit itself, not from m_strPreset, so no exchange has to run first. An
// empty edit sends nothing.
void CPtzPresetDlg::OnSetPreset()
{
    const std::string text = GetDlgItemText(IDC_PRESET_NUMBER);
    if (text.empty())
        return;
    CChannel* channel = SelectedChannel();
    if (channel == nullptr)
        return;
    const int32_t model = channel->GetCameraModelId();
    // The sign is tested before the cast, because a model of -1 would become 65535 as a WORD. A
    // negative answer from HasNamedPresets also ends the click without a command.
    if (model < 0 || HasNamedPresets(static_cast<WORD>(model)) < 0)
        return;
    // The channel finds a named preset by its number in the channel's own list.
    SendCameraCommand(*channel, PTZ_SET_PRESET, static_cast<LPARAM>(SaturatingAtoi(text)));
}

void CPtzPresetDlg::OnGotoPreset()
{
    QListWidget* list = List();
    if (list == nullptr)
        return;
    const int selected = list->currentRow();
    // In Qt a row can be current without being selected, for example after the selection was
    // cleared. The camera moves only for a row that is really selected; row 0 then sends preset 1.
    if (selected < 0 || list->item(selected) == nullptr || !list->item(selected)->isSelected())
        return;
    CChannel* channel = SelectedChannel();
    if (channel == nullptr)
        return;
    const int32_t model = channel->GetCameraModelId();
    if (model < 0 || HasNamedPresets(static_cast<WORD>(model)) < 0)
        return;
    // The entry's place in the list is the preset, whatever its text.
    SendCameraCommand(*channel, PTZ_GOTO_PRESET, static_cast<LPARAM>(selected + 1));
}

void CPtzPresetDlg::OnRefreshPresets()
{
    CChannel* channel = SelectedChannel();
    // Only a camera model is required here; HasNamedPresets is not asked, unlike when storing or
    // moving.
    if (channel == nullptr || channel->GetCameraModelId() < 0)
        return;
    LoadPresetNames(*channel);
}

LRESULT CPtzPresetDlg::OnPresetNamesLoaded(WPARAM wParam, LPARAM)
{
    // The selection may have moved on while the names were loading. An answer for another channel
    // is dropped, as LoadChannel fills the list from that channel when it is selected.
    const int index = static_cast<int>(wParam);
    if (index == SelectedIndex() && IsPtzChannel(index))
        FillPresetList();
    return 0;
}
