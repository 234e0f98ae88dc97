/*
 * Moves values between a dialog's widgets and the caller's variables, in the direction held by one
 * CDataExchange object. Each DDX function gives up once m_bFailed is set, otherwise finds its
 * widget through PrepareCtrl and either reads or sets it. DDV_MaxChars works on the control the
 * preceding DDX call left in m_pLastControl, so it has to come right after that call. A widget
 * that is absent or of another class than expected is passed over, with the variable left as it
 * was. The two number readers need no exchange object and work on plain text.
 */
#include "platform/ui/DataExchange.h"

#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QRadioButton>
#include <QDateEdit>
#include <QTimeEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QValidator>

namespace {

// Limits what the user types; a text set by the program is left for the validation to judge.
class CLengthLimit : public QValidator
{
public:
    CLengthLimit(int maxChars, QObject* parent) : QValidator(parent), m_max(maxChars) {}
    State validate(QString& input, int&) const override
    {
        // Invalid makes the line edit refuse the keystroke; Intermediate would let the longer text
        // in. Exactly m_max characters still pass.
        return input.size() > m_max ? Invalid : Acceptable;
    }

private:
    int m_max;
};

} // namespace

CDataExchange::CDataExchange(CDialog* dialog, BOOL saveAndValidate)
    : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog)
{
}

QWidget* CDataExchange::PrepareCtrl(int id)
{
    // Stored even when null, so a Fail after a lookup that found nothing shows its message without
    // touching the focus of an earlier control.
    m_pLastControl = m_pDlgWnd->GetDlgItem(id);
    return m_pLastControl;
}

void CDataExchange::Fail(const std::string& message)
{
    // Set before the message appears, so the pass already counts as ended while the box is up.
    m_bFailed = true;
    ShowMessageBoxCaptionText(m_pDlgWnd->windowTitle().toStdString(), message);
    if (m_pLastControl != nullptr) {
        m_pLastControl->setFocus(Qt::OtherFocusReason);
        // The whole refused entry is selected, so typing replaces it. Other kinds of control only
        // get the focus.
        if (auto* edit = qobject_cast<QLineEdit*>(m_pLastControl))
            edit->selectAll();
    }
}

std::string MaxCharsMessage(int maxChars)
{
    return "Enter at most " + std::to_string(maxChars) + " characters.";
}

void DDX_Text(CDataExchange* pDX, int id, std::string& value)
{
    if (pDX->m_bFailed)
        return;
    QWidget* control = pDX->PrepareCtrl(id);
    auto* edit = qobject_cast<QLineEdit*>(control);
    auto* plain = qobject_cast<QPlainTextEdit*>(control);
    if (pDX->m_bSaveAndValidate) {
        if (edit != nullptr)
            value = edit->text().toStdString();
        else if (plain != nullptr)
            value = plain->toPlainText().toStdString();
    } else {
        // A changed text raises textChanged at once, which CDialog turns into EN_CHANGE. Such a
        // handler therefore runs in the middle of the loading pass, when controls exchanged later
        // still hold their old contents.
        if (edit != nullptr)
            edit->setText(QString::fromStdString(value));
        else if (plain != nullptr)
            plain->setPlainText(QString::fromStdString(value));
    }
}

void DDV_MaxChars(CDataExchange* pDX, const std::string& value, int maxChars)
{
    if (pDX->m_bFailed)
        return;
    if (pDX->m_bSaveAndValidate) {
        // The length is counted in UTF-16 units after conversion, not in the bytes of the UTF-8
        // string: "é" takes two bytes but counts as one. This is the same count CLengthLimit uses
        // while typing.
        if (QString::fromStdString(value).size() > maxChars)
            pDX->Fail(MaxCharsMessage(maxChars));
    } else if (auto* edit = qobject_cast<QLineEdit*>(pDX->m_pLastControl)) {
        // setValidator does not delete the validator it replaces, so without this each loading
        // pass would leave one more child object on the edit.
        delete edit->validator();
        edit->setValidator(new CLengthLimit(maxChars, edit));
    }
}

std::string UnsignedMessage()
{
    return "Enter a number from 0 to 4294967295.";
}

BOOL ReadUnsignedText(const std::string& text, UINT* value)
{
    *value = 0;
    // Only spaces and tabs are skipped; a line break or a sign stops the reading before any digit
    // and gives FALSE.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    uint64_t number = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        number = number * 10 + static_cast<uint64_t>(text[i] - '0');
        // Tested after each digit, so the number is at most 4294967295 before the next
        // multiplication and cannot overflow 64 bits, however long the text. 4294967295 passes;
        // 4294967296 returns FALSE with *value still 0.
        if (number > 0xFFFFFFFFull)
            return FALSE;
    }
    if (digits == 0)
        return FALSE;
    *value = static_cast<UINT>(number);
    return TRUE;
}

BOOL ReadSignedNumberText(const std::string& text, int32_t* value)
{
    *value = 0;
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t number = 0;
    size_t digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
        number = number * 10 + (text[i] - '0');
        // The negative side reaches one further: "-2147483648" is accepted, while "2147483648" is
        // refused. The sign has to be known before the digits for this test.
        if (number > (negative ? 0x80000000ll : 0x7FFFFFFFll))
            return FALSE;
    }
    // Catches an empty text as well as a lone sign such as "-".
    if (digits == 0)
        return FALSE;
    *value = static_cast<int32_t>(negative ? -number : number);
    return TRUE;
}

void DDX_Text(CDataExchange* pDX, int id, UINT& value)
{
    if (pDX->m_bFailed)
        return;
    auto* edit = qobject_cast<QLineEdit*>(pDX->PrepareCtrl(id));
    if (edit == nullptr)
        return;
    if (!pDX->m_bSaveAndValidate) {
        edit->setText(QString::number(value));
        return;
    }
    const std::string text = edit->text().trimmed().toStdString();
    UINT number = 0;
    // ReadUnsignedText stops at the first other character and would take "12a" as 12, so the
    // second test refuses anything but digits. The blanks around the number are already trimmed
    // off.
    if (!ReadUnsignedText(text, &number) || text.find_first_not_of("0123456789") != std::string::npos) {
        pDX->Fail(UnsignedMessage());
        return;
    }
    // Assigned only after both tests, so a refused text leaves the caller's value unchanged.
    value = number;
}

void DDX_CBIndex(CDataExchange* pDX, int id, int& value)
{
    if (pDX->m_bFailed)
        return;
    auto* combo = qobject_cast<QComboBox*>(pDX->PrepareCtrl(id));
    if (combo == nullptr)
        return;
    // An index outside the list, for instance 5 in a combo of three lines, clears the selection.
    // Setting it here raises no CBN_SELCHANGE, because the dialog listens to activated, which only
    // the user triggers.
    if (pDX->m_bSaveAndValidate)
        value = combo->currentIndex();
    else
        combo->setCurrentIndex(value >= 0 && value < combo->count() ? value : -1);
}

void DDX_Radio(CDataExchange* pDX, int id, int& value)
{
    if (pDX->m_bFailed)
        return;
    auto* first = qobject_cast<QRadioButton*>(pDX->PrepareCtrl(id));
    QButtonGroup* group = first != nullptr ? first->group() : nullptr;
    if (group == nullptr)
        return;
    const QList<QAbstractButton*> radios = group->buttons();
    // Positions count from the radio named by the id, in the order the buttons joined the group.
    // With the third radio checked and start 0, saving gives 2; buttons before the first radio are
    // neither read nor changed.
    const qsizetype start = radios.indexOf(first);
    if (pDX->m_bSaveAndValidate) {
        value = -1;
        for (qsizetype i = start; i < radios.size(); ++i) {
            if (radios[i]->isChecked())
                value = static_cast<int>(i - start);
        }
        return;
    }
    // Clearing needs the group's exclusivity off for a moment.
    group->setExclusive(false);
    // A value that matches no position, such as -1, unchecks every radio from start on.
    for (qsizetype i = start; i < radios.size(); ++i)
        radios[i]->setChecked(i - start == value);
    group->setExclusive(true);
}

void DDX_Check(CDataExchange* pDX, int id, int& value)
{
    if (pDX->m_bFailed)
        return;
    auto* box = qobject_cast<QAbstractButton*>(pDX->PrepareCtrl(id));
    if (box == nullptr)
        return;
    if (pDX->m_bSaveAndValidate)
        value = box->isChecked() ? 1 : 0;
    else
        box->setChecked(value != 0);
}

void DDX_DateTimeCtrl(CDataExchange* pDX, int id, SYSTEMTIME& value)
{
    if (pDX->m_bFailed)
        return;
    QWidget* control = pDX->PrepareCtrl(id);
    // QTimeEdit and QDateEdit are siblings under QDateTimeEdit, so neither cast matches the other
    // kind and the two branches cannot be confused.
    if (auto* clock = qobject_cast<QTimeEdit*>(control)) {
        if (pDX->m_bSaveAndValidate) {
            const QTime time = clock->time();
            value.wHour = static_cast<WORD>(time.hour());
            value.wMinute = static_cast<WORD>(time.minute());
            value.wSecond = static_cast<WORD>(time.second());
            value.wMilliseconds = 0;
        } else {
            // The remainders keep the QTime valid whatever the fields hold: hour 24 becomes 0 and
            // minute 75 becomes 15.
            clock->setTime(QTime(value.wHour % 24, value.wMinute % 60, value.wSecond % 60));
        }
        return;
    }
    auto* picker = qobject_cast<QDateEdit*>(control);
    if (picker == nullptr)
        return;
    if (pDX->m_bSaveAndValidate) {
        const QDate date = picker->date();
        value = SYSTEMTIME{};
        value.wYear = static_cast<WORD>(date.year());
        value.wMonth = static_cast<WORD>(date.month());
        value.wDay = static_cast<WORD>(date.day());
        // Qt numbers the days from Monday 1 to Sunday 7, SYSTEMTIME from Sunday 0 to Saturday 6.
        // The remainder turns 7 into 0 and leaves the others alone.
        value.wDayOfWeek = static_cast<WORD>(date.dayOfWeek() % 7);
    } else {
        // A zeroed SYSTEMTIME gives an invalid QDate, which the picker ignores, keeping the date
        // it shows.
        picker->setDate(QDate(value.wYear, value.wMonth, value.wDay));
    }
}

void DDX_CBString(CDataExchange* pDX, int id, std::string& value)
{
    if (pDX->m_bFailed)
        return;
    auto* combo = qobject_cast<QComboBox*>(pDX->PrepareCtrl(id));
    if (combo == nullptr)
        return;
    // On loading, an editable combo takes any text, while a fixed list selects the matching line
    // and keeps its selection when there is none.
    if (pDX->m_bSaveAndValidate)
        value = combo->currentText().toStdString();
    else
        combo->setCurrentText(QString::fromStdString(value));
}
