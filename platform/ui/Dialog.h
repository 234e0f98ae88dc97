// Dialogs built from the language pack's templates, with the Windows dialog rules.
//
// DoModal builds the controls of the template, runs OnInitDialog before the first show and runs
// the dialog's own loop until EndDialog; posted messages, window timers and other windows go on
// being served meanwhile. Create does the same for a modeless dialog, without the loop.
//
// Every button click is a command with the button's id, looked up in the message map of the class
// (GetMessageMap, each map chained to its base's); ids 1 and 2 that no map names run OnOK and
// OnCancel. Other controls report as their Windows counterparts do, as a command with a
// notification code: a list's selection changed by the user (LBN_SELCHANGE), a combo line chosen by
// the user (CBN_SELCHANGE), an edit's text changed by anyone (EN_CHANGE), an edit losing the focus
// (EN_KILLFOCUS). An up-down reports each arrow click as a WM_NOTIFY UDN_DELTAPOS with the delta:
// -1 for the upper arrow, +1 for the lower, as one of the default range does. Enter runs the default button's command, or command 1 when there is none; Esc and the
// close box run command 2, and the dialog stays open unless that command ends it.
//
// Control colours are a table per dialog (TCTLCOLOR_RULE by control kind), applied when the dialog
// is first shown.
#pragma once

#include "platform/WinTypes.h"
#include "platform/ui/DialogTemplate.h"
#include "platform/ui/Window.h"

#include <QColor>
#include <QDialog>
#include <QImage>

#include <string>

class CDataExchange;
class CDialog;

constexpr COLORREF CLR_NONE = 0xFFFFFFFFu;
QColor ToQColor(COLORREF colour);

using DialogCommand = void (CDialog::*)();
using DialogRangeCommand = void (CDialog::*)(UINT);
using DialogMessage = LRESULT (CDialog::*)(WPARAM, LPARAM);

// Notification codes of a command.
constexpr UINT BN_CLICKED = 0;
constexpr UINT LBN_SELCHANGE = 1;
constexpr UINT CBN_SELCHANGE = 1;
constexpr UINT EN_KILLFOCUS = 0x0200;
constexpr UINT EN_CHANGE = 0x0300;

// Notifications that come as WM_NOTIFY, with the control's id and one value.
constexpr UINT WM_NOTIFY = 0x004E;
constexpr UINT NM_CLICK = static_cast<UINT>(-2);
constexpr UINT LVN_KEYDOWN = static_cast<UINT>(-155);
constexpr UINT UDN_DELTAPOS = static_cast<UINT>(-722);

struct TDIALOG_MSGMAP_ENTRY
{
    UINT message; // WM_COMMAND for a command, WM_NOTIFY for a control's notification
    UINT id;      // the command's or notification's control id
    DialogCommand command;
    DialogMessage handler;
    UINT code = BN_CLICKED; // the command's notification code
    UINT lastId = 0;        // above id: the entry serves the buttons id to lastId
    DialogRangeCommand rangeCommand = nullptr; // given the clicked button's id
};

struct TDIALOG_MSGMAP
{
    const TDIALOG_MSGMAP* base;
    const TDIALOG_MSGMAP_ENTRY* entries;
    size_t count;
};

template <class T> TDIALOG_MSGMAP_ENTRY OnCommandEntry(UINT id, void (T::*fn)())
{
    return {WM_COMMAND, id, static_cast<DialogCommand>(fn), nullptr};
}
template <class T> TDIALOG_MSGMAP_ENTRY OnNotifyEntry(UINT code, UINT id, void (T::*fn)())
{
    return {WM_COMMAND, id, static_cast<DialogCommand>(fn), nullptr, code};
}
// A WM_NOTIFY of control `id`: the handler gets the id and the notification's value (the delta
// of UDN_DELTAPOS, the key of LVN_KEYDOWN).
template <class T> TDIALOG_MSGMAP_ENTRY OnControlNotifyEntry(UINT code, UINT id, LRESULT (T::*fn)(WPARAM, LPARAM))
{
    return {WM_NOTIFY, id, nullptr, static_cast<DialogMessage>(fn), code};
}
// Clicks of the buttons first to last; the handler is given the button's id.
template <class T> TDIALOG_MSGMAP_ENTRY OnCommandRangeEntry(UINT first, UINT last, void (T::*fn)(UINT))
{
    return {WM_COMMAND, first, nullptr, nullptr, BN_CLICKED, last, static_cast<DialogRangeCommand>(fn)};
}
template <class T> TDIALOG_MSGMAP_ENTRY OnMessageEntry(UINT message, LRESULT (T::*fn)(WPARAM, LPARAM))
{
    return {message, 0, nullptr, static_cast<DialogMessage>(fn)};
}

// Control kinds of the colour requests.
constexpr UINT CTLCOLOR_EDIT = 1;
constexpr UINT CTLCOLOR_LISTBOX = 2;
constexpr UINT CTLCOLOR_BTN = 3;
constexpr UINT CTLCOLOR_DLG = 4;
constexpr UINT CTLCOLOR_STATIC = 6;

enum : BYTE
{
    CTLBRUSH_DEFAULT = 0,
    CTLBRUSH_PATTERN = 1, // the dialog's background bitmap
    CTLBRUSH_SOLID = 2,   // the dialog's solid colour
};

struct TCTLCOLOR_RULE
{
    UINT kind;
    COLORREF textColor; // CLR_NONE: unchanged
    COLORREF bkColor;   // only with an opaque background mode
    BOOL transparent;
    BYTE brush;
};

class CDialog : public QDialog, public CWnd
{
public:
    explicit CDialog(UINT templateId, QWidget* parent = nullptr);
    ~CDialog() override;

    // IDOK, IDCANCEL or what EndDialog was given; -1 when the template is missing.
    virtual int DoModal();
    // Modeless: builds the controls and runs OnInitDialog; the caller shows the window.
    BOOL Create(QWidget* parent = nullptr);
    void EndDialog(int result);
    BOOL IsEnded() const { return m_bEnded; }

    virtual BOOL OnInitDialog();
    // Takes the control values; when they pass, ends the dialog with IDOK.
    virtual void OnOK();
    virtual void OnCancel();

    // TRUE: controls to members, with validation; FALSE: members to controls.
    BOOL UpdateData(BOOL saveAndValidate = TRUE);
    virtual void DoDataExchange(CDataExchange* pDX);

    virtual const TDIALOG_MSGMAP* GetMessageMap() const;

    // Runs command `id` as a click of that control (or its notification `code`) would.
    void OnCommand(UINT id, UINT code = BN_CLICKED);
    // A WM_NOTIFY of control `id`; 0 when the map has no handler for it.
    LRESULT OnNotify(UINT id, UINT code, LPARAM value);
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

    QWidget* GetDlgItem(int id) const;
    // Puts a control of the dialog's own class in the place of the template's control `id`
    // (same rectangle, id, state and, for a button, text); the template's control goes. Null
    // without such a control.
    template <class T> T* SubclassDlgItem(int id)
    {
        QWidget* old = GetDlgItem(id);
        if (old == nullptr)
            return nullptr;
        if (auto* already = dynamic_cast<T*>(old))
            return already;
        auto* control = new T(this);
        ReplaceDlgItem(old, control);
        return control;
    }
    void ReplaceDlgItem(QWidget* old, QWidget* control);
    void SetDlgItemText(int id, const std::string& text);
    std::string GetDlgItemText(int id) const;
    void SetWindowText(const std::string& text);
    void EnableDlgItem(int id, BOOL enable);
    void ShowDlgItem(int id, BOOL show);
    // 0 when the template has no default button.
    int GetDefID() const;
    UINT TemplateId() const { return m_nTemplate; }

    // The colour table; `pattern` and `solid` stand for the brushes the rules name.
    void SetCtlColors(const TCTLCOLOR_RULE* rules, size_t count, const QImage& pattern, COLORREF solid);
    // The rule for a kind of control; null for the default handling.
    virtual const TCTLCOLOR_RULE* OnCtlColor(UINT kind) const;
    // The rule for one control (kind 0 for controls of no kind, such as combo boxes); by default
    // the rule of its kind.
    virtual const TCTLCOLOR_RULE* OnCtlColorItem(const QWidget* control, UINT kind) const;
    void ApplyCtlColors();

protected:
    static const TDIALOG_MSGMAP messageMap;

    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;
    void accept() override;
    void showEvent(QShowEvent* event) override;

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    BOOL BuildControls();
    // Wires a control's notifications to OnCommand.
    void ConnectNotifications(QWidget* control);

    UINT m_nTemplate;
    bool m_bBuilt = false;
    bool m_bEnded = false;
    bool m_bColoured = false;
    const TCTLCOLOR_RULE* m_pColorRules = nullptr;
    size_t m_nColorRules = 0;
    QImage m_ColorPattern;
    COLORREF m_ColorSolid = CLR_NONE;
    bool m_bUserInput = false; // a mouse press or key press is being handled
    UINT m_nNotifying = 0;     // the control whose notification runs (no re-entry of the same)
};

// The control kind a widget asks colours for: one of CTLCOLOR_*, 0 for none.
UINT CtlColorKindOf(const QWidget* control);
