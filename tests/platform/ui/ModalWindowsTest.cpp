#include "platform/ui/ModalWindows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QTimer>

// A termination signal arrives while a dialog and a message box over it wait for the user: both
// loops return, the window named as the exception stays, and nothing needs the safety timer.
TEST(ModalWindows, OpenBoxesAndDialogsEndAndTheExceptionStays)
{
    QDialog kept;
    kept.show();
    QDialog outer;
    bool safetyFired = false;
    int boxResult = -1;
    QTimer safety;
    safety.setSingleShot(true);
    QObject::connect(&safety, &QTimer::timeout, [&] {
        safetyFired = true;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog != nullptr && dialog != &kept)
                dialog->done(QDialog::Accepted);
    });
    safety.start(20000);
    QTimer::singleShot(0, &outer, [&] {
        QMessageBox box(QMessageBox::NoIcon, "Caption", "Text", QMessageBox::Ok, &outer);
        QTimer::singleShot(50, [&] { DismissModalWindows(&kept); });
        boxResult = box.exec();
    });
    const int outerResult = outer.exec();
    EXPECT_FALSE(safetyFired);
    EXPECT_EQ(outerResult, QDialog::Rejected);
    EXPECT_NE(boxResult, -1);
    EXPECT_TRUE(kept.isVisible());
}
