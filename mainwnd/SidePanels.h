// The three side panels beside the grid (image adjustment, PTZ presets, preset tour). Until the
// panels are built each is a plain window in the dialog colour, so the layout, the panel buttons
// and the shutdown already deal with three windows.
#pragma once

#include "mainwnd/MainDlg.h"

class QWidget;

// The panel's window as a child of `parent`; null when it could not be made.
QWidget* MakeSidePanel(ESidePanel which, QWidget* parent);
