// The three side panels beside the grid (picture settings, PTZ presets, preset tour), made at
// start-up as hidden children of the main window; the main window places them, shows the chosen
// one, and tells them when the selected channel or its state changed.
#pragma once

#include "mainwnd/MainDlg.h"

class CImageAdjustDlg;
class CPtzPresetDlg;
class CPtzTourDlg;

// The panel's window as a child of `main`, built on its template; null when it could not be made.
QWidget* MakeSidePanel(ESidePanel which, CMainDlg* main);

// The panel windows as their classes; null for a window of another kind (or none).
CImageAdjustDlg* AsImageAdjustPanel(QWidget* panel);
CPtzPresetDlg* AsPtzPresetPanel(QWidget* panel);
CPtzTourDlg* AsPtzTourPanel(QWidget* panel);
