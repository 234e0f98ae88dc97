// Data exchange between a dialog's controls and its members, and the standard validations.
//
// Loading (m_bSaveAndValidate FALSE) fills the controls; saving reads them back and validates.
// The first failed validation shows its message, puts the focus on the control and makes every
// later exchange of the same pass do nothing, so UpdateData returns FALSE with the members read
// so far.
#pragma once

#include "platform/WinTypes.h"

#include <string>

class CDialog;
class QWidget;

class CDataExchange
{
public:
    CDataExchange(CDialog* dialog, BOOL saveAndValidate);

    // The control with that id, remembered as the one the next validation concerns.
    QWidget* PrepareCtrl(int id);
    // Shows the message, focuses the last prepared control and ends the pass.
    void Fail(const std::string& message);

    BOOL m_bSaveAndValidate;
    CDialog* m_pDlgWnd;
    bool m_bFailed = false;
    QWidget* m_pLastControl = nullptr;
};

// Edit text <-> string.
void DDX_Text(CDataExchange* pDX, int id, std::string& value);
// Saving: refuses a text of more than maxChars characters. Loading: the user cannot type more.
void DDV_MaxChars(CDataExchange* pDX, const std::string& value, int maxChars);
// Number edit <-> unsigned 32-bit value. Saving refuses a text that is not a decimal number of
// 0 to 4294967295 (blanks around it are allowed).
void DDX_Text(CDataExchange* pDX, int id, UINT& value);
// Combo box <-> index of the selected line (-1: none).
void DDX_CBIndex(CDataExchange* pDX, int id, int& value);
// Combo box <-> its text (an editable combo's typed text, else the selected line's).
void DDX_CBString(CDataExchange* pDX, int id, std::string& value);
// Radio group whose first radio is `id` <-> index of the checked radio in the group (-1: none).
void DDX_Radio(CDataExchange* pDX, int id, int& value);
// Check box <-> 0 (clear) / 1 (checked).
void DDX_Check(CDataExchange* pDX, int id, int& value);
// Date picker <-> date (year, month, day; the time fields are cleared on saving). Time picker <->
// hour, minute and second (the date fields are left as they are).
void DDX_DateTimeCtrl(CDataExchange* pDX, int id, SYSTEMTIME& value);

// The validation messages of the layer.
std::string MaxCharsMessage(int maxChars);
std::string UnsignedMessage();

// The edit's text read as an unsigned number as GetDlgItemInt reads it: leading blanks skipped,
// decimal digits up to the first other character. FALSE (and 0) when it holds no digits or the
// number passes 4294967295.
BOOL ReadUnsignedText(const std::string& text, UINT* value);
// The same for a signed number (GetDlgItemInt with a sign): leading blanks, an optional sign, then
// decimal digits up to the first other character. FALSE (and 0) without digits or beyond 32 bits.
BOOL ReadSignedNumberText(const std::string& text, int32_t* value);
