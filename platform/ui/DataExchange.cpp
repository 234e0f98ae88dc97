#include "platform/ui/DataExchange.h"

#include "platform/ui/Dialog.h"
#include "platform/ui/MessageBox.h"

#include <QAbstractButton>
#include <QDateEdit>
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
    m_pLastControl = m_pDlgWnd->GetDlgItem(id);
    return m_pLastControl;
}

void CDataExchange::Fail(const std::string& message)
{
    m_bFailed = true;
    ShowMessageBoxCaptionText(m_pDlgWnd->windowTitle().toStdString(), message);
    if (m_pLastControl != nullptr) {
        m_pLastControl->setFocus(Qt::OtherFocusReason);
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
        if (QString::fromStdString(value).size() > maxChars)
            pDX->Fail(MaxCharsMessage(maxChars));
    } else if (auto* edit = qobject_cast<QLineEdit*>(pDX->m_pLastControl)) {
        delete edit->validator();
        edit->setValidator(new CLengthLimit(maxChars, edit));
    }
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
    auto* picker = qobject_cast<QDateEdit*>(pDX->PrepareCtrl(id));
    if (picker == nullptr)
        return;
    if (pDX->m_bSaveAndValidate) {
        const QDate date = picker->date();
        value = SYSTEMTIME{};
        value.wYear = static_cast<WORD>(date.year());
        value.wMonth = static_cast<WORD>(date.month());
        value.wDay = static_cast<WORD>(date.day());
        value.wDayOfWeek = static_cast<WORD>(date.dayOfWeek() % 7);
    } else {
        picker->setDate(QDate(value.wYear, value.wMonth, value.wDay));
    }
}
