// The small topmost window the shutdown shows while it stops the station: one white text on
// blue, replaced as each step begins and painted at once (the shutdown pumps no messages).
#pragma once

#include "platform/ui/Dialog.h"

#include <string>

constexpr UINT WAIT_DIALOG_TEMPLATE = 311;
constexpr int IDC_WAIT_TEXT = 1239;

class CWaitDlg : public CDialog
{
public:
    explicit CWaitDlg(QWidget* parent = nullptr);

    BOOL OnInitDialog() override;
    const TCTLCOLOR_RULE* OnCtlColor(UINT kind) const override;
    // Sets the text and paints it before returning.
    void SetText(const std::string& text);
    std::string GetText() const { return GetDlgItemText(IDC_WAIT_TEXT); }
};
