// Ownerless OK message boxes with caption and text by string number, callable from any thread.
//
// On the GUI thread a box is modal and the call returns when it is closed. A worker thread never
// waits for the GUI thread: its box is posted there and the worker goes on; the GUI thread shows a
// posted box without a modal loop (as an ownerless box of another thread stands beside the
// windows), so the loop that delivers it is never held until it is read. A worker's box is one
// per failure run: while the same box (caption and text) is open, or until the failing activity
// reports with MessageBoxFailureEnded that it has succeeded once, asking again shows nothing, so
// a loop that fails on every round raises one box, not one per round.
//
// Tests install a sink (CMessageBoxRecorder) that receives each box on the GUI thread instead.
#pragma once

#include "platform/WinTypes.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QWidget;

void ShowMessageBox(UINT captionId, UINT textId);
void ShowMessageBoxText(UINT captionId, std::string text);
// A notice that must not hold up its caller, the GUI thread included (start-up, a save): the box is
// queued to the GUI thread's event loop, shown once per failure run as a worker's box is.
void PostMessageBox(UINT captionId, UINT textId);
void PostMessageBoxText(UINT captionId, std::string text);
// A box whose caption and text are ready texts (the dialog layer's own messages).
void ShowMessageBoxCaptionText(std::string caption, std::string text);
// The box shown when the language pack cannot be loaded; its texts are fixed for that reason.
void ShowFixedErrorBox();

// The window the boxes shown without a loop of their own stand beside (null: none). Such a box is
// its transient child: a window that runs modal blocks every other top-level window, so a box
// that is not its child could not be closed while it is up. Boxes already up become its children.
// GUI thread only.
void SetQueuedMessageBoxOwner(QWidget* owner);

// The program ends: the boxes shown without a loop of their own that nobody has closed yet (a
// notice of a worker) go with it, before the application object. GUI thread only.
void CloseQueuedMessageBoxes();

// The activity that failed with this box has succeeded: a later failure may show it again.
void MessageBoxFailureEnded(UINT captionId, UINT textId);
void MessageBoxFailureEnded(UINT captionId, const std::string& text);

// Failure runs remembered now (open or latched boxes); bounded, whatever the texts.
size_t MessageBoxFailureRunCount();

extern const char kFixedErrorCaption[]; // "ERROR"
extern const char kFixedErrorText[];    // "Loading DLL File : lang.dll Failed!"

struct MessageBoxRequest
{
    UINT captionId = 0; // 0 for the fixed box
    UINT textId = 0;    // 0 for a ready text and the fixed box
    std::string caption;
    std::string text;
    bool fixed = false;
};

class IMessageBoxSink
{
public:
    virtual ~IMessageBoxSink() = default;
    // Called where the box would be shown (the GUI thread, when there is one); returning means
    // the box was closed.
    virtual void Show(const MessageBoxRequest& request) = 0;
};

// Replaces the real boxes; null restores them.
void SetMessageBoxSink(IMessageBoxSink* sink);

// A sink that records every box; installs itself for its lifetime.
class CMessageBoxRecorder : public IMessageBoxSink
{
public:
    struct Entry
    {
        MessageBoxRequest request;
        bool onGuiThread;
    };

    CMessageBoxRecorder();
    ~CMessageBoxRecorder() override;
    CMessageBoxRecorder(const CMessageBoxRecorder&) = delete;
    CMessageBoxRecorder& operator=(const CMessageBoxRecorder&) = delete;

    void Show(const MessageBoxRequest& request) override;
    std::vector<Entry> Entries() const;
    size_t Count() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};
