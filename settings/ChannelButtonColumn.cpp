/*
 * Drives a column of 33 dialog buttons, held as control ids rather than pointers. Attach must run
 * first, since it stores the ids and subclasses the controls; until then Button returns null.
 * Place, Check, Uncheck and IsChecked look the control up through Button on each call and pass
 * over a missing one.
 */
#include "settings/ChannelButtonColumn.h"

namespace {

constexpr int kBaseStep = 16;
constexpr int kBaseHeight = 578;
constexpr int kRowsSharing = 33;

} // namespace

int ChannelButtonStep(int clientHeight)
{
    // Integer division drops the remainder, so the step grows by one per 33 full pixels: height
    // 610 still gives 16, 611 gives 17.
    if (clientHeight > kBaseHeight)
        return kBaseStep + (clientHeight - kBaseHeight) / kRowsSharing;
    return kBaseStep;
}

CChannelButton::CChannelButton(QWidget* parent) : QPushButton(parent)
{
    setCheckable(true);
}

void CChannelButtonColumn::Attach(CDialog* dialog, const UINT (&channelIds)[CHANNEL_COLUMN_BUTTONS], UINT allId)
{
    m_pDialog = dialog;
    for (int i = 0; i < CHANNEL_COLUMN_BUTTONS; ++i)
        m_Ids[i] = channelIds[i];
    m_Ids[CHANNEL_COLUMN_ALL] = allId;
    for (UINT id : m_Ids)
        dialog->SubclassDlgItem<CChannelButton>(static_cast<int>(id));
}

void CChannelButtonColumn::Place(int clientHeight, int channelCount, const TCHANNEL_CONFIG* channels)
{
    const int step = ChannelButtonStep(clientHeight);
    for (int i = 0; i <= CHANNEL_COLUMN_BUTTONS; ++i) {
        QAbstractButton* button = Button(i);
        if (button == nullptr)
            continue;
        button->setGeometry(CHANNEL_COLUMN_X, 1 + i * step, CHANNEL_COLUMN_WIDTH, step - 1);
        // The order of tests matters: index 32 and channels at or past the count never reach the
        // read of channels[i].
        const bool enabled = i == CHANNEL_COLUMN_ALL || (i < channelCount && channels[i].status != 0);
        button->setEnabled(enabled);
    }
}

void CChannelButtonColumn::Check(int index)
{
    if (QAbstractButton* button = Button(index)) {
        // Qt ignores setChecked on a button that is not checkable.
        button->setCheckable(true);
        button->setChecked(true);
    }
}

void CChannelButtonColumn::Uncheck(int index)
{
    if (QAbstractButton* button = Button(index)) {
        button->setChecked(false);
        button->setDown(false);
    }
}

bool CChannelButtonColumn::IsChecked(int index) const
{
    const QAbstractButton* button = Button(index);
    return button != nullptr && button->isChecked();
}

int CChannelButtonColumn::IndexOf(UINT id) const
{
    for (int i = 0; i <= CHANNEL_COLUMN_BUTTONS; ++i) {
        // Unattached slots hold 0, so id 0 must not match them.
        if (m_Ids[i] == id && id != 0)
            return i;
    }
    return -1;
}

UINT CChannelButtonColumn::IdOf(int index) const
{
    if (index < 0)
        return 0;
    return m_Ids[index >= CHANNEL_COLUMN_ALL ? CHANNEL_COLUMN_ALL : index];
}

QAbstractButton* CChannelButtonColumn::Button(int index) const
{
    if (m_pDialog == nullptr || index < 0)
        return nullptr;
    return qobject_cast<QAbstractButton*>(m_pDialog->GetDlgItem(static_cast<int>(IdOf(index))));
}
