// The settings dialogs' background: bitmap 133 of the language pack, stretched to the client size.
#pragma once

#include <QImage>

class QWidget;

constexpr unsigned DIALOG_BACKGROUND_BITMAP = 133;

void LoadDialogBackground(const QWidget* dialog, QImage* bitmap);
