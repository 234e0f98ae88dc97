#include "mainwnd/SidePanels.h"

#include <QWidget>

QWidget* MakeSidePanel(ESidePanel which, QWidget* parent)
{
    auto* panel = new QWidget(parent);
    static const char* const kNames[] = {"ImageAdjustPanel", "PtzPresetPanel", "PtzTourPanel"};
    panel->setObjectName(kNames[static_cast<int>(which)]);
    panel->setAutoFillBackground(true);
    return panel;
}
