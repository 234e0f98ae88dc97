/*
 * Builds Qt widgets from a dialog template and makes them behave like a Windows dialog.
 * BuildControls creates each widget and ConnectNotifications ties its signals to OnCommand, which
 * searches the message maps from the most derived class to the base and falls back on OnOK and
 * OnCancel. Enter, Esc and the close box are turned into the same commands, so a dialog has one
 * path for closing, ending in EndDialog. Values pass through UpdateData and DoDataExchange, and
 * colours are put into the widgets' palettes on the first show after SetCtlColors.
 */
#include "platform/ui/Dialog.h"

#include "platform/ui/DataExchange.h"
#include "platform/ui/DlgItem.h"
#include "platform/ui/UpDownCtrl.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QIntValidator>
#include <QRegularExpressionValidator>
#include <QTimer>
#include <QDateEdit>
#include <QTimeEdit>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

// The end of each chain of maps: no entries and no base, so a search that gets here finds nothing
// and stops.
const TDIALOG_MSGMAP CDialog::messageMap = {nullptr, nullptr, 0};

// A COLORREF keeps red in the lowest byte, then green, then blue: 0x000080FF gives red 255, green
// 128, blue 0. CLR_NONE is not a colour and has to be sorted out by the caller, as ApplyRule does.
QColor ToQColor(COLORREF colour)
{
    return QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

UINT CtlColorKindOf(const QWidget* control)
{
    if (qobject_cast<const QLineEdit*>(control) || qobject_cast<const QDateTimeEdit*>(control) ||
        qobject_cast<const QPlainTextEdit*>(control))
        return CTLCOLOR_EDIT;
    if (qobject_cast<const QListWidget*>(control))
        return CTLCOLOR_LISTBOX;
    // Check boxes, radio buttons and group boxes ask for the label colours, as under Windows;
    // only push buttons ask for the button colours.
    if (qobject_cast<const QCheckBox*>(control) || qobject_cast<const QRadioButton*>(control) ||
        qobject_cast<const QGroupBox*>(control))
        return CTLCOLOR_STATIC;
    // Has to come after the check box and radio button test, since those are QAbstractButtons too
    // and would get the button colours here.
    if (qobject_cast<const QAbstractButton*>(control))
        return CTLCOLOR_BTN;
    if (qobject_cast<const QLabel*>(control))
        return CTLCOLOR_STATIC;
    if (qobject_cast<const QDialog*>(control))
        return CTLCOLOR_DLG;
    return 0;
}

CDialog::CDialog(UINT templateId, QWidget* parent) : QDialog(parent), m_nTemplate(templateId) {}

CDialog::~CDialog()
{
    DestroyHandle();
}

const TDIALOG_MSGMAP* CDialog::GetMessageMap() const
{
    return &messageMap;
}

// Creates the controls once; later calls return TRUE at once, so a dialog run a second time keeps
// its widgets and their contents. The widgets are children of the dialog, which deletes them with
// itself.
BOOL CDialog::BuildControls()
{
    if (m_bBuilt)
        return TRUE;
    TDLG_TEMPLATE tmpl;
    if (!LoadDialogTemplate(m_nTemplate, &tmpl))
        return FALSE;
    // Set only after the template has loaded, so a failed load can be tried again.
    m_bBuilt = true;
    setWindowTitle(QString::fromStdString(DialogTemplateText(tmpl.captionId, tmpl.caption)));
    resize(tmpl.cx, tmpl.cy);
    QButtonGroup* radios = nullptr;
    for (const TDLGITEM_TEMPLATE& item : tmpl.items) {
        const QString text = QString::fromStdString(DialogTemplateText(item.textId, item.text));
        QWidget* control = nullptr;
        switch (item.kind) {
        case EDlgItemKind::Static: {
            auto* label = new QLabel(text, this);
            label->setWordWrap(true);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            control = label;
            break;
        }
        case EDlgItemKind::Button: {
            auto* button = new QPushButton(text, this);
            // In a QDialog push buttons are auto-default unless told otherwise, and one with the
            // focus could then become the default. With this off, the template's default button
            // stays the one GetDefID finds.
            button->setAutoDefault(false);
            button->setDefault((item.styles & DLGITEM_DEFAULT) != 0);
            control = button;
            break;
        }
        case EDlgItemKind::Check:
            control = new QCheckBox(text, this);
            break;
        case EDlgItemKind::Radio: {
            auto* radio = new QRadioButton(text, this);
            // Radios of one parent would all be exclusive together; a group holds its own.
            if (radios == nullptr || (item.styles & DLGITEM_GROUP) != 0)
                radios = new QButtonGroup(this);
            // The group lives on through the loop: items of other kinds between two radios do not
            // end it, only the next radio with DLGITEM_GROUP does. DDX_Radio relies on the order
            // in which buttons are added here.
            radios->addButton(radio);
            control = radio;
            break;
        }
        case EDlgItemKind::Edit:
            if (item.styles & DLGITEM_MULTILINE) {
                auto* edit = new QPlainTextEdit(text, this);
                edit->setReadOnly((item.styles & DLGITEM_READONLY) != 0);
                control = edit;
            } else {
                auto* edit = new QLineEdit(text, this);
                if (item.styles & DLGITEM_PASSWORD)
                    edit->setEchoMode(QLineEdit::Password);
                // The pattern also matches an empty text, so the user can clear the field. It does
                // not bound the number; the range is checked when the text is read.
                if (item.styles & DLGITEM_NUMBER)
                    edit->setValidator(
                        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
                edit->setReadOnly((item.styles & DLGITEM_READONLY) != 0);
                control = edit;
            }
            break;
        case EDlgItemKind::List:
            control = new QListWidget(this);
            break;
        case EDlgItemKind::Date: {
            auto* date = new QDateEdit(this);
            date->setCalendarPopup(true);
            date->setDisplayFormat("yyyy-MM-dd");
            control = date;
            break;
        }
        case EDlgItemKind::Time: {
            auto* time = new QTimeEdit(this);
            time->setDisplayFormat("HH:mm");
            control = time;
            break;
        }
        case EDlgItemKind::Group:
            control = new QGroupBox(text, this);
            break;
        case EDlgItemKind::Combo: {
            auto* combo = new QComboBox(this);
            if (!text.isEmpty())
                combo->addItems(text.split(QLatin1Char('|')));
            // Adding lines to an empty combo selects the first one, so the selection is cleared
            // afterwards. A template text "A|B" thus gives two lines with none chosen.
            combo->setCurrentIndex(-1);
            control = combo;
            break;
        }
        case EDlgItemKind::UpDown: {
            auto* updown = new CUpDownCtrl(this);
            const UINT id = static_cast<UINT>(item.id);
            // The id is copied into the function because the template is a local of this method
            // and is gone when an arrow is clicked.
            updown->SetDeltaFunction([this, id](int delta) { OnNotify(id, UDN_DELTAPOS, delta); });
            control = updown;
            break;
        }
        }
        // The id has to be set before ConnectNotifications, which reads it from the control and
        // fixes it in the connections.
        SetDlgCtrlID(control, item.id);
        control->setGeometry(item.x, item.y, item.cx, item.cy);
        control->setEnabled((item.styles & DLGITEM_DISABLED) == 0);
        if (item.styles & DLGITEM_HIDDEN)
            control->hide();
        // Connected only after the template's text is in place, so building the controls runs no
        // EN_CHANGE handler.
        ConnectNotifications(control);
        // A group box is a sibling of the controls it frames, not their parent. At the bottom of
        // the stack it cannot cover controls created before it or take their clicks.
        if (item.kind == EDlgItemKind::Group)
            control->lower();
    }
    return TRUE;
}

// The return value of OnInitDialog is not used; only EndDialog, seen through m_bEnded, keeps the
// loop from starting.
int CDialog::DoModal()
{
    if (!BuildControls())
        return -1;
    // Cleared on each run, so that an earlier ending does not count for this one.
    m_bEnded = false;
    setResult(0);
    OnInitDialog();
    // OnInitDialog may already have called EndDialog. There was no loop to leave then, and exec
    // would show the dialog and wait for a second ending.
    if (m_bEnded)
        return result();
    return exec();
}

BOOL CDialog::Create(QWidget* parent)
{
    // The window flags are passed along because setParent with a parent alone would turn the
    // dialog into an embedded child widget.
    if (parent != nullptr)
        setParent(parent, windowFlags());
    if (!BuildControls())
        return FALSE;
    m_bEnded = false;
    OnInitDialog();
    return TRUE;
}

void CDialog::EndDialog(int result)
{
    // Set before done, so whatever reacts to the closing already sees IsEnded as true.
    m_bEnded = true;
    done(result);
}

BOOL CDialog::OnInitDialog()
{
    // An override that leaves out this base call has to load the controls itself, or they keep the
    // template's contents.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    // On a refused value the dialog stays open; the exchange has already shown the message and
    // moved the focus.
    if (!UpdateData(TRUE))
        return;
    EndDialog(static_cast<int>(IDOK));
}

void CDialog::OnCancel()
{
    EndDialog(static_cast<int>(IDCANCEL));
}

BOOL CDialog::UpdateData(BOOL saveAndValidate)
{
    // Each pass gets a fresh object, so a failure in one pass does not block the next.
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return dx.m_bFailed ? FALSE : TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

// The dialog is the context object of each connection, and both ends drop it when destroyed, so a
// control can be deleted without disconnecting it first. Kinds not named here, such as date
// pickers and labels, report nothing.
void CDialog::ConnectNotifications(QWidget* control)
{
    const UINT id = static_cast<UINT>(GetDlgCtrlID(control));
    // A control that is a window of its own (a skinned button) sends its commands itself; a
    // second path would run every command twice.
    if (dynamic_cast<CWnd*>(control) != nullptr)
        return;
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
        // The signal clicked, unlike toggled, is not sent by setChecked, so loading check boxes
        // and radios runs no command.
        QObject::connect(button, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
    } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
        // The signal activated comes only from the user, and also when the line already selected
        // is chosen again, so a handler cannot take the call as proof of a change.
        QObject::connect(combo, &QComboBox::activated, this, [this, id] { OnCommand(id, CBN_SELCHANGE); });
    } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
        QObject::connect(edit, &QLineEdit::textChanged, this, [this, id] { OnCommand(id, EN_CHANGE); });
        // The filter supplies EN_KILLFOCUS. Multi-line edits get no filter and therefore report
        // only EN_CHANGE.
        edit->installEventFilter(this);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(control)) {
        QObject::connect(plain, &QPlainTextEdit::textChanged, this, [this, id] { OnCommand(id, EN_CHANGE); });
    } else if (auto* list = qobject_cast<QListWidget*>(control)) {
        // Only a change the user makes is reported, as a list box does; the program's own
        // selections and refills are not. The report waits for the selection itself (the current
        // row moves first), so the handler reads the new selection.
        QObject::connect(list, &QListWidget::itemSelectionChanged, this, [this, id] {
            if (m_bUserInput)
                OnCommand(id, LBN_SELCHANGE);
        });
        list->installEventFilter(this);
        // Mouse presses go to the viewport and keys to the list itself, so both are watched;
        // without the viewport, a selection made by mouse would not count as the user's.
        list->viewport()->installEventFilter(this);
    }
}

// Only observes: the event goes on to the base class and then to the widget. It sees an event
// before the widget does, which is why m_bUserInput is already up when a press changes a list's
// selection.
bool CDialog::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::FocusOut:
        if (auto* edit = qobject_cast<QLineEdit*>(watched)) {
            // The id is taken now rather than the pointer kept, since the edit may be deleted
            // before the timer runs.
            const UINT id = static_cast<UINT>(GetDlgCtrlID(edit));
            // After Qt's own focus handling, as the edit would report it.
            QTimer::singleShot(0, this, [this, id] { OnCommand(id, EN_KILLFOCUS); });
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
        // The zero timer lowers the flag once control is back in the event loop, after the press
        // has been handled. When the flag is already up its timer is pending, and no second one is
        // needed.
        if (!m_bUserInput) {
            m_bUserInput = true;
            QTimer::singleShot(0, this, [this] { m_bUserInput = false; });
        }
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

// The first matching entry wins and the search ends there, so a derived class's entry hides its
// base's for the same id and code. Clicks skip the re-entry guard and may nest; notifications set
// m_nNotifying while their handler runs. List and combo selection changes share code 1, so the id
// alone tells them apart.
void CDialog::OnCommand(UINT id, UINT code)
{
    if (code != BN_CLICKED) {
        // A handler that changes its own control does not hear of it again.
        if (m_nNotifying == id)
            return;
        m_nNotifying = id;
    }
    // Its destructor lifts the guard on every way out below, including the returns inside the
    // loops. The early return above comes before it exists, so a suppressed inner call leaves the
    // outer call's guard standing.
    struct Reset
    {
        UINT* notifying;
        UINT code;
        ~Reset()
        {
            if (code != BN_CLICKED)
                *notifying = 0;
        }
    } reset{&m_nNotifying, code};
    for (const TDIALOG_MSGMAP* map = GetMessageMap(); map != nullptr; map = map->base) {
        for (size_t i = 0; i < map->count; ++i) {
            const TDIALOG_MSGMAP_ENTRY& entry = map->entries[i];
            if (entry.message != WM_COMMAND || entry.code != code)
                continue;
            if (entry.id == id && entry.command != nullptr) {
                (this->*entry.command)();
                return;
            }
            // Range entries carry no plain command, so the test above passes them by. Both ends
            // belong to the range: with 100 to 109, a click on 104 calls the handler with 104.
            if (entry.rangeCommand != nullptr && id >= entry.id && id <= entry.lastId) {
                (this->*entry.rangeCommand)(id);
                return;
            }
        }
    }
    // Without this, an unmapped notification from a control with id 1 or 2 would close the dialog
    // as if its button had been clicked.
    if (code != BN_CLICKED)
        return;
    if (id == IDOK)
        OnOK();
    else if (id == IDCANCEL)
        OnCancel();
}

// The handler receives the control id as its first argument and the notification's value as its
// second. Unlike OnCommand, this has no guard against re-entry.
LRESULT CDialog::OnNotify(UINT id, UINT code, LPARAM value)
{
    for (const TDIALOG_MSGMAP* map = GetMessageMap(); map != nullptr; map = map->base) {
        for (size_t i = 0; i < map->count; ++i) {
            const TDIALOG_MSGMAP_ENTRY& entry = map->entries[i];
            if (entry.message == WM_NOTIFY && entry.id == id && entry.code == code && entry.handler != nullptr)
                return (this->*entry.handler)(id, value);
        }
    }
    return 0;
}

LRESULT CDialog::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    if (msg == WM_COMMAND) {
        // The low word holds the control id and the high word the notification code: 0x03000065 is
        // EN_CHANGE from control 101. A plain click has 0 in the high word, which is BN_CLICKED.
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return 0;
    }
    for (const TDIALOG_MSGMAP* map = GetMessageMap(); map != nullptr; map = map->base) {
        for (size_t i = 0; i < map->count; ++i) {
            const TDIALOG_MSGMAP_ENTRY& entry = map->entries[i];
            // Command entries have no handler of this form and are skipped; a message no entry
            // names gives 0.
            if (entry.message == msg && entry.handler != nullptr)
                return (this->*entry.handler)(wParam, lParam);
        }
    }
    return 0;
}

QWidget* CDialog::GetDlgItem(int id) const
{
    return ::GetDlgItem(this, id);
}

// Takes over the old control's place and deletes it, so pointers to the old control, including any
// the caller kept, are invalid afterwards. Both controls have to share a parent for the stacking
// to work.
void CDialog::ReplaceDlgItem(QWidget* old, QWidget* control)
{
    SetDlgCtrlID(control, GetDlgCtrlID(old));
    control->setGeometry(old->geometry());
    control->setEnabled(old->isEnabled());
    control->stackUnder(old);
    // isHidden is true only for a control hidden on purpose. Before the dialog is shown isVisible
    // is false for every child, so copying that would hide controls replaced in OnInitDialog.
    control->setVisible(!old->isHidden());
    auto* oldButton = qobject_cast<QAbstractButton*>(old);
    if (auto* button = qobject_cast<QAbstractButton*>(control); button != nullptr && oldButton != nullptr)
        button->setText(oldButton->text());
    if (auto* push = qobject_cast<QPushButton*>(control)) {
        auto* oldPush = qobject_cast<QPushButton*>(old);
        push->setAutoDefault(false);
        push->setDefault(oldPush != nullptr && oldPush->isDefault());
    }
    // Until here two controls carry the same id, so a lookup by id is clear only after the old one
    // is gone.
    delete old;
    ConnectNotifications(control);
}

void CDialog::EnableDlgItem(int id, BOOL enable)
{
    // An id without a control is ignored, here and in ShowDlgItem.
    if (QWidget* control = GetDlgItem(id))
        control->setEnabled(enable != FALSE);
}

void CDialog::ShowDlgItem(int id, BOOL show)
{
    if (QWidget* control = GetDlgItem(id))
        control->setVisible(show != FALSE);
}

// An unknown id does nothing, since a cast of null gives null in each branch. New text in an edit
// raises EN_CHANGE, so the dialog's handler runs before this returns.
void CDialog::SetDlgItemText(int id, const std::string& text)
{
    QWidget* control = GetDlgItem(id);
    const QString value = QString::fromStdString(text);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(value);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(control))
        plain->setPlainText(value);
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setText(value);
    else if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(value);
    else if (auto* group = qobject_cast<QGroupBox*>(control))
        group->setTitle(value);
}

std::string CDialog::GetDlgItemText(int id) const
{
    QWidget* control = GetDlgItem(id);
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text().toStdString();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(control))
        return plain->toPlainText().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text().toStdString();
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text().toStdString();
    // An empty result can mean an empty text, an absent control or a kind not handled above;
    // callers cannot tell these apart.
    return {};
}

void CDialog::SetWindowText(const std::string& text)
{
    setWindowTitle(QString::fromStdString(text));
}

// Zero doubles as "none", so a default button needs an id other than 0 to be found by
// keyPressEvent.
int CDialog::GetDefID() const
{
    for (QPushButton* button : findChildren<QPushButton*>()) {
        if (button->isDefault())
            return GetDlgCtrlID(button);
    }
    return 0;
}

void CDialog::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // In a multi-line edit Enter belongs to the text, so it must not run the default button.
        if (qobject_cast<QPlainTextEdit*>(focusWidget()) != nullptr)
            break;
        const int def = GetDefID();
        QWidget* button = def != 0 ? GetDlgItem(def) : nullptr;
        if (button == nullptr)
            OnCommand(IDOK);
        else if (button->isEnabled())
            OnCommand(static_cast<UINT>(def));
        return;
    }
    case Qt::Key_Escape:
        OnCommand(IDCANCEL);
        return;
    default:
        break;
    }
    // QDialog's own handler is passed over, as it would act on Enter and Esc by its own rules
    // instead of through OnCommand.
    QWidget::keyPressEvent(event);
}

void CDialog::reject()
{
    // The close box arrives here too; the dialog stays unless the command ends it.
    OnCommand(IDCANCEL);
}

void CDialog::accept()
{
    // QDialog::accept is not called, so the dialog closes only if the command gets as far as
    // EndDialog, for instance after validation in OnOK.
    OnCommand(IDOK);
}

void CDialog::showEvent(QShowEvent* event)
{
    // Done before the base class handles the event, and once only: hiding and showing again keeps
    // the palettes until SetCtlColors clears the flag.
    if (!m_bColoured)
        ApplyCtlColors();
    QDialog::showEvent(event);
}

void CDialog::SetCtlColors(const TCTLCOLOR_RULE* rules, size_t count, const QImage& pattern, COLORREF solid)
{
    // Only the pointer is kept, so the table has to outlive its use by the dialog; a static array
    // does. The pattern image is held by value.
    m_pColorRules = rules;
    m_nColorRules = count;
    m_ColorPattern = pattern;
    m_ColorSolid = solid;
    // New colours wait for the next show. For a dialog already on screen, ApplyCtlColors has to be
    // called.
    m_bColoured = false;
}

const TCTLCOLOR_RULE* CDialog::OnCtlColorItem(const QWidget*, UINT kind) const
{
    return kind != 0 ? OnCtlColor(kind) : nullptr;
}

const TCTLCOLOR_RULE* CDialog::OnCtlColor(UINT kind) const
{
    for (size_t i = 0; i < m_nColorRules; ++i) {
        // The first rule of a kind wins, so a later duplicate has no effect.
        if (m_pColorRules[i].kind == kind)
            return &m_pColorRules[i];
    }
    return nullptr;
}

namespace {

// Starts from the widget's present palette and changes only the roles the rule covers. CLR_NONE
// keeps the text colours, and CTLBRUSH_DEFAULT keeps both the background and the fill setting.
void ApplyRule(QWidget* w, const TCTLCOLOR_RULE& rule, bool isDialog, const QImage& pattern, COLORREF solid)
{
    QPalette palette = w->palette();
    // A check box or radio button takes the colours for its label and background only: its box
    // stays light with a dark mark, as under Windows, and is seen over any background.
    const bool indicator = qobject_cast<QCheckBox*>(w) != nullptr || qobject_cast<QRadioButton*>(w) != nullptr;
    if (rule.textColor != CLR_NONE) {
        const QColor text = ToQColor(rule.textColor);
        palette.setColor(QPalette::WindowText, text);
        if (!indicator) {
            palette.setColor(QPalette::Text, text);
            palette.setColor(QPalette::ButtonText, text);
        }
    }
    QBrush brush;
    bool fill = false;
    if (rule.brush == CTLBRUSH_PATTERN && !pattern.isNull()) {
        // A child over the dialog's pattern lets the dialog show through, so the pattern runs on
        // without a seam, as a brush aligned to the dialog would paint it.
        brush = isDialog ? QBrush(QPixmap::fromImage(pattern)) : QBrush(Qt::transparent);
        fill = isDialog;
    } else if (rule.brush == CTLBRUSH_SOLID && solid != CLR_NONE) {
        brush = QBrush(ToQColor(solid));
        fill = true;
    }
    // An indicator without a solid fill keeps its palette brushes, as a transparent one would also
    // reach its box; the fill is merely switched off below. With a solid colour, only its Window
    // brush changes.
    if (rule.brush != CTLBRUSH_DEFAULT && !(indicator && !fill)) {
        palette.setBrush(QPalette::Window, brush);
        // The style shades push buttons and arrows from the button colour: a picture or a clear
        // brush would turn them black, so only solid colours go there.
        if (!isDialog && !indicator)
            palette.setBrush(QPalette::Base, brush);
        if (rule.brush == CTLBRUSH_SOLID && !qobject_cast<QPushButton*>(w) && !indicator)
            palette.setBrush(QPalette::Button, brush);
    }
    w->setPalette(palette);
    if (rule.brush != CTLBRUSH_DEFAULT)
        w->setAutoFillBackground(fill);
    if (auto* list = qobject_cast<QListWidget*>(w)) {
        // The rows are painted on the viewport, a widget with its own palette and fill flag, so
        // setting the list alone would not colour them.
        list->viewport()->setPalette(palette);
        list->viewport()->setAutoFillBackground(true);
    }
}

} // namespace

void CDialog::ApplyCtlColors()
{
    m_bColoured = true;
    // The dialog comes first, because its palette passes down to the children and each child's
    // rule then builds on the result.
    if (const TCTLCOLOR_RULE* rule = OnCtlColor(CTLCOLOR_DLG))
        ApplyRule(this, *rule, true, m_ColorPattern, m_ColorSolid);
    // Direct children only: the inner parts of compound widgets are left to those widgets, apart
    // from the list viewport that ApplyRule handles.
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        const UINT kind = CtlColorKindOf(child);
        // A dialog that is a child of this one is left alone, since its colours are not this
        // table's matter.
        if (kind == CTLCOLOR_DLG)
            continue;
        // Controls of kind 0, such as combo boxes, are asked about too, so an override of
        // OnCtlColorItem can colour a single control that the table cannot name.
        if (const TCTLCOLOR_RULE* rule = OnCtlColorItem(child, kind))
            ApplyRule(child, *rule, false, m_ColorPattern, m_ColorSolid);
    }
}
