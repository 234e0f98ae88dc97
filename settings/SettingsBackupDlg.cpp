/*
 * Runs the two commands of the settings backup dialog. Export writes the text of the settings to a
 * file the user picks; import reads such a file whole into memory, applies it to the live
 * settings, saves both settings files, posts a message to the main window and closes the dialog. A
 * cancelled picker, an unreadable file or an empty one ends the import before any setting has
 * changed.
 */
#include "settings/SettingsBackupDlg.h"

#include "core/IniSettings.h"
#include "core/MainApp.h"
#include "core/Messages.h"
#include "core/SettingsPaths.h"
#include "core/SettingsSaveReport.h"
#include "core/TmpSettings.h"
#include "platform/AtomicFile.h"
#include "platform/Ini.h"
#include "platform/LangStrings.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"
#include "settings/SettingsBackupFile.h"

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr UINT kCaptionError = 179;
constexpr UINT kCannotCreate = 234;
constexpr UINT kCannotOpen = 235;
constexpr UINT kSaveFilter = 364;
constexpr UINT kOpenFilter = 365;

const TDIALOG_MSGMAP_ENTRY kEntries[] = {
    OnCommandEntry(IDC_SETTINGS_EXPORT, &CSettingsBackupDlg::OnExport),
    OnCommandEntry(IDC_SETTINGS_IMPORT, &CSettingsBackupDlg::OnImport),
};

struct FileCloser
{
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The whole file, or false when it cannot be opened or read or is above the size cap.
bool ReadSettingsFile(const std::string& path, std::vector<char>* bytes)
{
    // The holder closes the file on every return below, and does not call the closer for a null
    // pointer.
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rbe"));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0)
        return false;
    // ftell gives -1 on failure, so the sign is tested before the cast to unsigned. The cap is
    // checked before the buffer is allocated; a file of exactly kSettingsFileMaxBytes still
    // passes.
    const long size = std::ftell(file.get());
    if (size < 0 || static_cast<unsigned long>(size) > kSettingsFileMaxBytes || std::fseek(file.get(), 0, SEEK_SET) != 0)
        return false;
    bytes->assign(static_cast<size_t>(size), '\0');
    // An empty file is a success with an empty buffer, a short read is a failure.
    return size == 0 || std::fread(bytes->data(), 1, bytes->size(), file.get()) == bytes->size();
}

} // namespace

const TDIALOG_MSGMAP CSettingsBackupDlg::messageMap = {&CDialog::messageMap, kEntries,
                                                       sizeof kEntries / sizeof kEntries[0]};

CSettingsBackupDlg::CSettingsBackupDlg(QWidget* parent) : CDialog(SETTINGS_BACKUP_TEMPLATE, parent) {}

const TDIALOG_MSGMAP* CSettingsBackupDlg::GetMessageMap() const
{
    return &messageMap;
}

BOOL CSettingsBackupDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    return TRUE;
}

void CSettingsBackupDlg::OnExport()
{
    const std::string filter = LoadLangString(kSaveFilter);
    CFileDialog dialog(FALSE, "cfg", "Halcyonwatch", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, filter.c_str(), this);
    if (dialog.DoModal() != static_cast<int>(IDOK))
        return;
    // The file holds every password of the station: owner-only, and whole or not at all.
    const std::string text = ExportSettingsText();
    if (!WriteFileAtomically(dialog.GetPathName().c_str(), text.data(), text.size()))
        ShowMessageBox(kCaptionError, kCannotCreate);
}

void CSettingsBackupDlg::OnImport()
{
    const std::string filter = LoadLangString(kOpenFilter);
    CFileDialog dialog(TRUE, "cfg", nullptr, OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST,
                       filter.c_str(), this);
    if (dialog.DoModal() != static_cast<int>(IDOK))
        return;
    std::vector<char> bytes;
    if (!ReadSettingsFile(dialog.GetPathName(), &bytes)) {
        ShowMessageBox(kCaptionError, kCannotOpen);
        return;
    }
    // No error box for an empty file: the dialog stays open and nothing is saved.
    if (bytes.empty())
        return;
    ImportSettingsText(std::string_view(bytes.data(), bytes.size()));
    {
        CIniWriteBatch batch(g_IniFilePath);
        bool written = SaveIniSettings() != FALSE;
        // The call stands left of the && so that it runs even after SaveIniSettings failed; the
        // same goes for End below, and one failure is enough to turn the report negative.
        written = WriteImportedIniKeys() && written;
        written = batch.End() != FALSE && written;
        ReportSettingsSave(g_IniFilePath, written);
    }
    ReportSettingsSave(g_TmpFilePath, SaveTmpSettings() != 0);
    // Posted rather than sent, so OnOK runs without waiting for the main window's handler.
    if (CMainApp* app = AfxGetApp()) {
        if (CWnd* main = app->GetMainWnd())
            PostMessage(main->GetSafeHwnd(), UM_SETTINGS_IMPORTED, 0, 0);
    }
    OnOK();
}
