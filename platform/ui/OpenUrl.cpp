#include "platform/ui/OpenUrl.h"

#include <QDesktopServices>

namespace {

COpenUrlRecorder* g_pUrlRecorder = nullptr;

} // namespace

bool OpenUrl(const QUrl& url)
{
    if (g_pUrlRecorder != nullptr) {
        g_pUrlRecorder->m_urls.push_back(url);
        return true;
    }
    return QDesktopServices::openUrl(url);
}

COpenUrlRecorder::COpenUrlRecorder()
{
    g_pUrlRecorder = this;
}

COpenUrlRecorder::~COpenUrlRecorder()
{
    if (g_pUrlRecorder == this)
        g_pUrlRecorder = nullptr;
}
