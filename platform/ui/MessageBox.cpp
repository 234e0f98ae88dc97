#include "platform/ui/MessageBox.h"

#include "platform/LangStrings.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include <cstdio>
#include <map>
#include <tuple>

const char kFixedErrorCaption[] = "ERROR";
const char kFixedErrorText[] = "Loading DLL File : lang.dll Failed!";

namespace {

struct RunKey
{
    UINT captionId;
    UINT textId;
    std::string text;
    bool operator<(const RunKey& o) const
    {
        return std::tie(captionId, textId, text) < std::tie(o.captionId, o.textId, o.text);
    }
};

struct Run
{
    bool open = false;    // posted and not yet closed
    bool latched = false; // shown, and the activity has not succeeded since
};

// Boxes whose text carries a detail (a file name, an error) are each a run of their own; past this
// many, the closed runs are forgotten (such a box may then show once more) and, while that many
// still wait for the GUI thread, a new one goes to stderr only: the table stays small however
// many different failures a long run meets.
constexpr size_t kMaxRuns = 256;

std::mutex g_mutex;
IMessageBoxSink* g_sink = nullptr;
std::map<RunKey, Run> g_runs;
// The boxes shown without a loop of their own (GUI thread only): they have no owner to end them.
std::vector<QPointer<QMessageBox>> g_queuedBoxes;
QPointer<QWidget> g_queuedBoxOwner;

IMessageBoxSink* Sink()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_sink;
}

bool OnGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void Present(const MessageBoxRequest& request)
{
    if (IMessageBoxSink* sink = Sink()) {
        sink->Show(request);
        return;
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(request.caption),
                    QString::fromStdString(request.text), QMessageBox::Ok);
    box.exec();
}

// The box's failure run is closed: the same box may be asked for again.
void CloseRun(const RunKey& key)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_runs.find(key);
    if (it != g_runs.end()) {
        it->second.open = false;
        if (!it->second.latched)
            g_runs.erase(it);
    }
}

// A box that reaches the GUI thread through its event loop is shown beside the windows, as an
// ownerless box of another thread is, and holds no loop of its own: whatever loop delivers it
// (the main window's, or one that start-up runs while it shows its first window) goes on at
// once, so a notice never stops start-up, a timer or the exit until somebody reads it.
void PresentQueued(const MessageBoxRequest& request, const RunKey& key)
{
    if (IMessageBoxSink* sink = Sink()) {
        sink->Show(request);
        CloseRun(key);
        return;
    }
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
        CloseRun(key);
        return;
    }
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString::fromStdString(request.caption),
                                QString::fromStdString(request.text), QMessageBox::Ok, g_queuedBoxOwner.data());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    QObject::connect(box, &QDialog::finished, [key] { CloseRun(key); });
    std::erase_if(g_queuedBoxes, [](const QPointer<QMessageBox>& open) { return open.isNull(); });
    g_queuedBoxes.emplace_back(box);
    box->show();
}

// `queued`: shown from the GUI thread's event loop, never inside the call, even on that thread.
void Request(MessageBoxRequest request, bool queued = false)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || (OnGuiThread() && !queued)) {
        Present(request);
        return;
    }
    const RunKey key{request.captionId, request.textId, request.textId ? std::string() : request.text};
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_runs.size() >= kMaxRuns && g_runs.find(key) == g_runs.end()) {
            std::erase_if(g_runs, [](const auto& entry) { return !entry.second.open; });
            // As many boxes waiting for the GUI thread as that: this one would not be read.
            if (g_runs.size() >= kMaxRuns) {
                std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
                return;
            }
        }
        Run& run = g_runs[key];
        if (run.open || run.latched)
            return;
        run.open = run.latched = true;
    }
    QMetaObject::invokeMethod(
        app, [request = std::move(request), key] { PresentQueued(request, key); }, Qt::QueuedConnection);
}

void EndRun(const RunKey& key)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = g_runs.find(key);
    if (it == g_runs.end())
        return;
    it->second.latched = false;
    if (!it->second.open)
        g_runs.erase(it);
}

} // namespace

namespace {

MessageBoxRequest ByNumbers(UINT captionId, UINT textId)
{
    MessageBoxRequest r;
    r.captionId = captionId;
    r.textId = textId;
    r.caption = LoadLangString(captionId);
    r.text = LoadLangString(textId);
    return r;
}

MessageBoxRequest WithText(UINT captionId, std::string text)
{
    MessageBoxRequest r;
    r.captionId = captionId;
    r.caption = LoadLangString(captionId);
    r.text = std::move(text);
    return r;
}

} // namespace

void ShowMessageBox(UINT captionId, UINT textId)
{
    Request(ByNumbers(captionId, textId));
}

void ShowMessageBoxText(UINT captionId, std::string text)
{
    Request(WithText(captionId, std::move(text)));
}

void PostMessageBoxText(UINT captionId, std::string text)
{
    Request(WithText(captionId, std::move(text)), true);
}

void PostMessageBox(UINT captionId, UINT textId)
{
    Request(ByNumbers(captionId, textId), true);
}

void ShowMessageBoxCaptionText(std::string caption, std::string text)
{
    MessageBoxRequest r;
    r.caption = std::move(caption);
    r.text = std::move(text);
    Request(std::move(r));
}

void ShowFixedErrorBox()
{
    MessageBoxRequest r;
    r.caption = kFixedErrorCaption;
    r.text = kFixedErrorText;
    r.fixed = true;
    Request(std::move(r));
}

void MessageBoxFailureEnded(UINT captionId, UINT textId)
{
    EndRun(RunKey{captionId, textId, std::string()});
}

void MessageBoxFailureEnded(UINT captionId, const std::string& text)
{
    EndRun(RunKey{captionId, 0, text});
}

size_t MessageBoxFailureRunCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_runs.size();
}

void SetMessageBoxSink(IMessageBoxSink* sink)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sink = sink;
}

CMessageBoxRecorder::CMessageBoxRecorder()
{
    SetMessageBoxSink(this);
}

CMessageBoxRecorder::~CMessageBoxRecorder()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_sink == this)
        g_sink = nullptr;
}

void CMessageBoxRecorder::Show(const MessageBoxRequest& request)
{
    const bool gui = OnGuiThread();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.push_back({request, gui});
}

std::vector<CMessageBoxRecorder::Entry> CMessageBoxRecorder::Entries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries;
}

size_t CMessageBoxRecorder::Count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

void CMessageBoxRecorder::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
}

void SetQueuedMessageBoxOwner(QWidget* owner)
{
    g_queuedBoxOwner = owner;
    if (owner == nullptr)
        return;
    // The boxes already up (start-up's) would be blocked from now on as well.
    for (const QPointer<QMessageBox>& box : g_queuedBoxes) {
        if (box.isNull() || box->parentWidget() != nullptr)
            continue;
        const bool shown = box->isVisible();
        box->setParent(owner, box->windowFlags());
        if (shown)
            box->show();
    }
}

void CloseQueuedMessageBoxes()
{
    std::vector<QPointer<QMessageBox>> boxes;
    boxes.swap(g_queuedBoxes);
    for (const QPointer<QMessageBox>& box : boxes)
        delete box.data();
}
