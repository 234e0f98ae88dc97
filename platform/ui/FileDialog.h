// Open and save-as file dialogs: Qt's own (never the desktop's) file dialog with the Windows
// flags the station passes. Tests install a script that answers in place of the user.
#pragma once

#include "platform/WinTypes.h"

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

struct TFILE_DIALOG_REQUEST
{
    bool open = true;
    std::string defaultExt;
    std::string fileName;
    std::string filter; // in Qt's form: "Name (*.a);;Name (*.b)"
    DWORD flags = 0;
};

class IFileDialogSink
{
public:
    virtual ~IFileDialogSink() = default;
    // The name the user chose, as typed; false for Cancel.
    virtual bool Choose(const TFILE_DIALOG_REQUEST& request, std::string* path) = 0;
};

// Replaces the real dialog; null restores it.
void SetFileDialogSink(IFileDialogSink* sink);

// Answers the dialogs in turn with the queued names (Cancel when none is left) and records every
// request; installs itself for its lifetime.
class CFileDialogScript : public IFileDialogSink
{
public:
    CFileDialogScript();
    ~CFileDialogScript() override;
    CFileDialogScript(const CFileDialogScript&) = delete;
    CFileDialogScript& operator=(const CFileDialogScript&) = delete;

    void Answer(std::string path);
    void Cancel();
    std::vector<TFILE_DIALOG_REQUEST> Requests() const;

    bool Choose(const TFILE_DIALOG_REQUEST& request, std::string* path) override;

private:
    mutable std::mutex m_mutex;
    std::deque<std::pair<bool, std::string>> m_answers;
    std::vector<TFILE_DIALOG_REQUEST> m_requests;
};

class CFileDialog
{
public:
    // filter: "Name|*.a|Name|*.b||"
    CFileDialog(BOOL openFileDialog, const char* defaultExt = nullptr, const char* fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* filter = nullptr,
                QWidget* parent = nullptr);

    // IDOK with a chosen name, IDCANCEL otherwise.
    int DoModal();
    std::string GetPathName() const { return m_path; }
    const TFILE_DIALOG_REQUEST& Request() const { return m_request; }

private:
    TFILE_DIALOG_REQUEST m_request;
    QWidget* m_parent;
    std::string m_path;
};

// "Name|*.a|Name|*.b||" to "Name (*.a);;Name (*.b)"; a name that already shows its pattern keeps
// it as it is.
std::string FileDialogFilterToQt(std::string_view filter);
// The default extension is added to a name whose last part has none.
std::string AddDefaultExtension(const std::string& path, const std::string& defaultExt);
