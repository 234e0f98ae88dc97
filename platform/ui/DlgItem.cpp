/*
 * Keeps a control's numeric id in a dynamic Qt property and finds controls by comparing it across
 * a dialog's descendants.
 */
#include "platform/ui/DlgItem.h"

#include <QVariant>
#include <QWidget>

namespace {

constexpr char kIdProperty[] = "dlgCtrlId";

} // namespace

void SetDlgCtrlID(QWidget* control, int id)
{
    control->setProperty(kIdProperty, id);
}

int GetDlgCtrlID(const QWidget* control)
{
    return control != nullptr ? control->property(kIdProperty).toInt() : 0;
}

QWidget* GetDlgItem(const QWidget* dialog, int id)
{
    // A widget without an id reads as 0, so a search for 0 would match unnumbered widgets.
    if (dialog == nullptr || id == 0)
        return nullptr;
    for (QWidget* child : dialog->findChildren<QWidget*>()) {
        if (GetDlgCtrlID(child) == id)
            return child;
    }
    return nullptr;
}
