/*
 * Runs a file open or save prompt, answered either by a Qt dialog or by an installed sink. The
 * constructor turns its arguments into a request, and DoModal hands that to the sink if there is
 * one, otherwise builds a QFileDialog from it. The scripted sink installs itself on construction,
 * records each request and replies from a queue filled beforehand. The chosen path is kept in the
 * dialog object for reading after DoModal returns IDOK.
 */
#include "platform/ui/FileDialog.h"

#include <QFileDialog>

namespace {

// Guards the pointer alone: Sink() drops the lock before its caller uses the result, so a sink
// must outlive any DoModal running on it.
std::mutex g_sinkMutex;
IFileDialogSink* g_sink = nullptr;

IFileDialogSink* Sink()
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    return g_sink;
}

} // namespace

void SetFileDialogSink(IFileDialogSink* sink)
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    g_sink = sink;
}

CFileDialogScript::CFileDialogScript()
{
    SetFileDialogSink(this);
}

CFileDialogScript::~CFileDialogScript()
{
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    // A script created later may have taken over the slot; its registration has to survive this
    // destructor.
    if (g_sink == this)
        g_sink = nullptr;
}

void CFileDialogScript::Answer(std::string path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.emplace_back(true, std::move(path));
}

void CFileDialogScript::Cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers.emplace_back(false, std::string());
}

std::vector<TFILE_DIALOG_REQUEST> CFileDialogScript::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool CFileDialogScript::Choose(const TFILE_DIALOG_REQUEST& request, std::string* path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Recorded before the queue is checked, so a request that finds no answer, and thus counts as
    // cancelled, still shows in Requests().
    m_requests.push_back(request);
    if (m_answers.empty())
        return false;
    const auto [chosen, name] = m_answers.front();
    m_answers.pop_front();
    *path = name;
    return chosen;
}

// Splits at the bars and pairs description with pattern, stopping at an empty description.
// "Text|*.txt;*.log|All (*.*)|*.*||" becomes "Text (*.txt *.log);;All (*.*)": the second pattern
// already stands in its description and is not appended again.
std::string FileDialogFilterToQt(std::string_view filter)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start < filter.size()) {
        const size_t bar = filter.find('|', start);
        const size_t end = bar == std::string_view::npos ? filter.size() : bar;
        parts.push_back(filter.substr(start, end - start));
        start = end + 1;
    }
    std::string out;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].empty())
            break;
        if (!out.empty())
            out += ";;";
        out += parts[i];
        std::string pattern(parts[i + 1]);
        for (char& c : pattern) {
            if (c == ';')
                c = ' ';
        }
        if (parts[i].find(pattern) == std::string_view::npos)
            out += " (" + pattern + ")";
    }
    return out;
}

std::string AddDefaultExtension(const std::string& path, const std::string& defaultExt)
{
    if (defaultExt.empty() || path.empty())
        return path;
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot counts as an extension only after the last slash: with "txt", "/a.b/clip" becomes
    // "/a.b/clip.txt", while "/a/clip.log" stays as it is.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return path;
    return path + "." + defaultExt;
}

CFileDialog::CFileDialog(BOOL openFileDialog, const char* defaultExt, const char* fileName, DWORD flags,
                         const char* filter, QWidget* parent)
    : m_parent(parent)
{
    m_request.open = openFileDialog != FALSE;
    m_request.defaultExt = defaultExt != nullptr ? defaultExt : "";
    m_request.fileName = fileName != nullptr ? fileName : "";
    m_request.filter = FileDialogFilterToQt(filter != nullptr ? filter : "");
    m_request.flags = flags;
}

int CFileDialog::DoModal()
{
    // Cleared first so that a cancelled run does not leave the path of an earlier one.
    m_path.clear();
    std::string chosen;
    if (IFileDialogSink* sink = Sink()) {
        // An empty path is treated as a cancel even when the sink reports a choice.
        if (!sink->Choose(m_request, &chosen) || chosen.empty())
            return static_cast<int>(IDCANCEL);
        m_path = AddDefaultExtension(chosen, m_request.defaultExt);
        return static_cast<int>(IDOK);
    }
    QFileDialog dialog(m_parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(m_request.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    if (m_request.open)
        dialog.setFileMode((m_request.flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    else
        dialog.setFileMode(QFileDialog::AnyFile);
    // Qt asks before overwriting by default, so the option is the inverse of the flag.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, (m_request.flags & OFN_OVERWRITEPROMPT) == 0);
    if (!m_request.filter.empty())
        dialog.setNameFilters(QString::fromStdString(m_request.filter).split(";;"));
    // Does for the Qt dialog what AddDefaultExtension does for a sink's answer.
    if (!m_request.defaultExt.empty())
        dialog.setDefaultSuffix(QString::fromStdString(m_request.defaultExt));
    if (!m_request.fileName.empty())
        dialog.selectFile(QString::fromStdString(m_request.fileName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return static_cast<int>(IDCANCEL);
    m_path = dialog.selectedFiles().front().toStdString();
    return static_cast<int>(IDOK);
}
