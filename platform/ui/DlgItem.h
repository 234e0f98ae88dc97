// Control ids of dialog controls. Every control keeps the numeric id its dialog gives it, held as a
// widget property, so the code and the tests find a control by its id.
#pragma once

#include "platform/WinTypes.h"

class QWidget;

void SetDlgCtrlID(QWidget* control, int id);
// 0 for a widget without an id.
int GetDlgCtrlID(const QWidget* control);
// The first descendant of the dialog with that id; null when there is none.
QWidget* GetDlgItem(const QWidget* dialog, int id);
