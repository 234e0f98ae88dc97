// GStreamer's own player (rtspsrc) in the test's process, stepped through a session one state at a
// time, so a test sees every step. A player that tears down while its PAUSE is still being
// written cancels the write itself and reports that as an error, whatever the server does:
// gst-launch does exactly that after a stream that ended (its exit status is then 1 though every
// request was answered), so here each step is awaited before the next is asked for.
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <string>

class CRtspPlayer
{
public:
    // `description` as gst-launch takes it; ParseError() says why it would not build.
    explicit CRtspPlayer(const std::string& description)
    {
        gst_init(nullptr, nullptr);
        GError* error = nullptr;
        m_pipeline = gst_parse_launch(description.c_str(), &error);
        if (error != nullptr)
            m_parseError = error->message;
        g_clear_error(&error);
        if (m_pipeline != nullptr)
            m_bus = gst_element_get_bus(m_pipeline);
    }
    ~CRtspPlayer()
    {
        if (m_bus != nullptr)
            gst_object_unref(m_bus);
        if (m_pipeline != nullptr) {
            gst_element_set_state(m_pipeline, GST_STATE_NULL);
            gst_object_unref(m_pipeline);
        }
    }
    CRtspPlayer(const CRtspPlayer&) = delete;
    CRtspPlayer& operator=(const CRtspPlayer&) = delete;

    GstElement* Pipeline() const { return m_pipeline; }
    const std::string& ParseError() const { return m_parseError; }

    // Sets the state and waits for `until`: the player's session steps are "complete open"
    // (PAUSED: OPTIONS, DESCRIBE, SETUP), "eos" (PLAYING to the stream's end), "complete
    // request" (PAUSED again: PAUSE) and "complete close" (READY: TEARDOWN). Returns `until`,
    // or the error or warning that came first ("error: ..."), or "timeout".
    std::string Step(GstState state, const std::string& until)
    {
        if (m_pipeline == nullptr)
            return "error: no pipeline: " + m_parseError;
        gst_element_set_state(m_pipeline, state);
        // The player cancels steps of its own on the way (a state change supersedes one still
        // queued), so those pass.
        for (;;) {
            const std::string event = NextEvent(std::chrono::seconds(30));
            if (event == until || event == "timeout" || event.rfind("error", 0) == 0)
                return event;
        }
    }

private:
    // The player's next message of the kinds a session step ends with, within the wait; an error
    // or a warning is returned as "error: ..." whatever was asked for.
    std::string NextEvent(std::chrono::seconds wait)
    {
        const auto types =
            GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_WARNING | GST_MESSAGE_EOS | GST_MESSAGE_PROGRESS);
        GstMessage* message = gst_bus_timed_pop_filtered(m_bus, GstClockTime(wait.count()) * GST_SECOND, types);
        if (message == nullptr)
            return "timeout";
        std::string event;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
            event = "eos";
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_PROGRESS) {
            GstProgressType type;
            gchar* code = nullptr;
            gchar* text = nullptr;
            gst_message_parse_progress(message, &type, &code, &text);
            const char* kinds[] = {"start", "continue", "complete", "canceled", "error"};
            event = std::string(kinds[type]) + " " + code;
            g_free(code);
            g_free(text);
        } else {
            GError* error = nullptr;
            gchar* debug = nullptr;
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
                gst_message_parse_error(message, &error, &debug);
            else
                gst_message_parse_warning(message, &error, &debug);
            event = std::string("error: ") + (error != nullptr ? error->message : "") + " " +
                    (debug != nullptr ? debug : "");
            g_clear_error(&error);
            g_free(debug);
        }
        gst_message_unref(message);
        return event;
    }

    GstElement* m_pipeline = nullptr;
    GstBus* m_bus = nullptr;
    std::string m_parseError;
};
