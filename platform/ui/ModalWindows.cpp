/*
 * Gathers the visible modal dialogs first and ends them in a second pass, so the list is fixed
 * before any dialog closes.
 */
#include "platform/ui/ModalWindows.h"

#include "platform/ui/Dialog.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <vector>

void DismissModalWindows(const QWidget* except)
{
    std::vector<QPointer<QDialog>> open;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog != except &&
                                                          dialog->isVisible() && dialog->isModal())
            open.emplace_back(dialog);
    for (const QPointer<QDialog>& dialog : open) {
        // Ending one dialog may destroy another in the list, such as its child, which leaves a
        // null QPointer.
        if (dialog.isNull())
            continue;
        if (auto* ours = dynamic_cast<CDialog*>(dialog.data()))
            ours->EndDialog(IDCANCEL);
        else
            dialog->done(QDialog::Rejected);
    }
}
