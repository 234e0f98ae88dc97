/*
 * Shows one centred text in a frameless window that stays on top. OnInitDialog sets the colours
 * and the opening text, and SetText replaces that text later. SetCtlColors and OnCtlColor use the
 * same rule table, so a colour change belongs in that table.
 */
#include "mainwnd/WaitDlg.h"

#include "platform/LangStrings.h"

#include <QLabel>

namespace {

constexpr UINT kOpeningText = 460;
constexpr COLORREF kBlue = RGB(38, 138, 220);

const TCTLCOLOR_RULE kWaitColors[] = {
    {CTLCOLOR_EDIT, RGB(0, 255, 255), RGB(60, 154, 240), TRUE, CTLBRUSH_SOLID},
    {CTLCOLOR_LISTBOX, CLR_NONE, 0, TRUE, CTLBRUSH_SOLID},
    {CTLCOLOR_BTN, CLR_NONE, 0, TRUE, CTLBRUSH_SOLID},
    {CTLCOLOR_DLG, CLR_NONE, 0, TRUE, CTLBRUSH_SOLID},
    {CTLCOLOR_STATIC, RGB(255, 255, 255), 0, TRUE, CTLBRUSH_SOLID},
};

} // namespace

CWaitDlg::CWaitDlg(QWidget* parent) : CDialog(WAIT_DIALOG_TEMPLATE, parent)
{
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
}

BOOL CWaitDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    SetCtlColors(kWaitColors, std::size(kWaitColors), QImage(), kBlue);
    if (QWidget* text = GetDlgItem(IDC_WAIT_TEXT)) {
        // The text control is stretched over the whole dialog, so centring the label's text
        // centres it in the window.
        text->setGeometry(rect());
        if (auto* label = qobject_cast<QLabel*>(text)) {
            label->setAlignment(Qt::AlignCenter);
            label->setWordWrap(true);
        }
    }
    SetDlgItemText(IDC_WAIT_TEXT, LoadLangString(kOpeningText));
    return TRUE;
}

const TCTLCOLOR_RULE* CWaitDlg::OnCtlColor(UINT kind) const
{
    for (const TCTLCOLOR_RULE& rule : kWaitColors) {
        // The pointer leads into the static table: it stays valid for the whole run and is not the
        // caller's to free.
        if (rule.kind == kind)
            return &rule;
    }
    return nullptr;
}

void CWaitDlg::SetText(const std::string& text)
{
    SetDlgItemText(IDC_WAIT_TEXT, text);
    // A changed label is normally drawn by the event loop; repaint draws it inside this call.
    if (QWidget* control = GetDlgItem(IDC_WAIT_TEXT))
        control->repaint();
}
