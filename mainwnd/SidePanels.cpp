/*
 * Builds a side panel chosen by enum value and turns a plain widget pointer back into its panel
 * class. MakeSidePanel holds the panel in a unique_ptr until Create has succeeded, then hands it
 * out as a bare pointer.
 */
#include "mainwnd/SidePanels.h"

#include "view/ImageAdjustDlg.h"
#include "view/PtzPresetDlg.h"
#include "view/PtzTourDlg.h"

#include <memory>

namespace {

std::unique_ptr<CSidePanelDlg> NewPanel(ESidePanel which, CMainDlg* main)
{
    switch (which) {
    case ESidePanel::ImageAdjust:
        return std::make_unique<CImageAdjustDlg>(main);
    case ESidePanel::PtzPreset:
        return std::make_unique<CPtzPresetDlg>(main);
    case ESidePanel::PtzTour:
        return std::make_unique<CPtzTourDlg>(main);
    }
    return nullptr;
}

} // namespace

QWidget* MakeSidePanel(ESidePanel which, CMainDlg* main)
{
    std::unique_ptr<CSidePanelDlg> panel = NewPanel(which, main);
    // When Create fails, the unique_ptr deletes the unfinished panel on return.
    if (panel == nullptr || !panel->Create(main))
        return nullptr;
    // Indexed by the enum's number, so the order of the names must follow the values of
    // ESidePanel.
    static const char* const kNames[] = {"ImageAdjustPanel", "PtzPresetPanel", "PtzTourPanel"};
    panel->setObjectName(kNames[static_cast<int>(which)]);
    return panel.release();
}

CImageAdjustDlg* AsImageAdjustPanel(QWidget* panel)
{
    return dynamic_cast<CImageAdjustDlg*>(panel);
}

CPtzPresetDlg* AsPtzPresetPanel(QWidget* panel)
{
    return dynamic_cast<CPtzPresetDlg*>(panel);
}

CPtzTourDlg* AsPtzTourPanel(QWidget* panel)
{
    return dynamic_cast<CPtzTourDlg*>(panel);
}
