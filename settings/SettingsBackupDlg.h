// The settings backup dialog: export every setting to a file, or import one and restart.
#pragma once

#include "platform/ui/Dialog.h"

constexpr UINT SETTINGS_BACKUP_TEMPLATE = 342;
constexpr UINT IDC_SETTINGS_EXPORT = 1128;
constexpr UINT IDC_SETTINGS_IMPORT = 1129;

class CSettingsBackupDlg : public CDialog
{
public:
    explicit CSettingsBackupDlg(QWidget* parent = nullptr);

    BOOL OnInitDialog() override;
    const TDIALOG_MSGMAP* GetMessageMap() const override;

    void OnExport();
    void OnImport();

protected:
    static const TDIALOG_MSGMAP messageMap;
};
