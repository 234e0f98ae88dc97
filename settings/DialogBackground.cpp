/*
 * Loads the background bitmap and fits it to the dialog's size at the time of the call, so a later
 * resize needs another call.
 */
#include "settings/DialogBackground.h"

#include "platform/ui/LanguagePack.h"

#include <QWidget>

void LoadDialogBackground(const QWidget* dialog, QImage* bitmap)
{
    const int W = dialog->width();
    const int H = dialog->height();
    const QImage source = LoadLangBitmap(DIALOG_BACKGROUND_BITMAP);
    const int w = source.isNull() ? 0 : source.width();
    const int h = source.isNull() ? 0 : source.height();
    if ((h != H && H > 0) || (w != W && W > 0)) {
        // A missing bitmap stretches to a blank of the client's size.
        if (source.isNull()) {
            *bitmap = QImage(W, H, QImage::Format_RGB32);
            // A QImage built from a size has uninitialised pixels, so it must be filled.
            bitmap->fill(Qt::black);
            return;
        }
        *bitmap = source.scaled(W, H, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        return;
    }
    *bitmap = source;
}
