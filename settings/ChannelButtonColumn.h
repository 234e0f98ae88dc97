// The column of channel buttons down the left edge of the per-channel settings dialogs: one button
// per channel and an all-channels button below them. The dialog keeps the buttons of its template
// and hands their ids over; the column places them for the dialog's height, enables the buttons of
// the channels that exist and have a source, and shows the button of the channel being edited
// pressed.
#pragma once

#include "core/ChannelRecords.h"
#include "platform/ui/Dialog.h"

#include <QPushButton>

constexpr int CHANNEL_COLUMN_BUTTONS = 32;
constexpr int CHANNEL_COLUMN_ALL = 32;   // the index of the all-channels button
constexpr int CHANNEL_COLUMN_X = 3;
constexpr int CHANNEL_COLUMN_WIDTH = 128;

// Rows are 16 pixels apart, and share out what a dialog has above 578 pixels of height.
int ChannelButtonStep(int clientHeight);

// A push button that looks pressed while it is checked. Only the program checks it: a click is a
// command and leaves the look alone.
class CChannelButton : public QPushButton
{
public:
    explicit CChannelButton(QWidget* parent = nullptr);

protected:
    void nextCheckState() override {}
};

class CChannelButtonColumn
{
public:
    // Takes over the dialog's buttons (they become CChannelButtons with the same ids and texts).
    void Attach(CDialog* dialog, const UINT (&channelIds)[CHANNEL_COLUMN_BUTTONS], UINT allId);
    // Places the buttons for the dialog's client height; button i is enabled when i is below the
    // channel count and channel i has a source; the all-channels button is always enabled.
    void Place(int clientHeight, int channelCount, const TCHANNEL_CONFIG* channels);

    // Pressed or released look of channel `index`; 32 and above stand for the all-channels button.
    void Check(int index);
    void Uncheck(int index);
    bool IsChecked(int index) const;

    // 0-31 for a channel button, CHANNEL_COLUMN_ALL for the all-channels button, -1 otherwise.
    int IndexOf(UINT id) const;
    UINT IdOf(int index) const;

private:
    QAbstractButton* Button(int index) const;

    CDialog* m_pDialog = nullptr;
    UINT m_Ids[CHANNEL_COLUMN_BUTTONS + 1] = {};
};
