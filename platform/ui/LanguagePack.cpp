/*
 * Keeps one Qt resource file registered at a time and serves strings and pictures from its :/lang
 * tree. Loading first drops the former pack, then registers the new file, hands strings.txt to
 * InstallLangStrings and records the file name last. Unloading needs that name to unregister the
 * file, and the picture loaders read the tree directly, so what they find depends on the current
 * registration.
 */
#include "platform/ui/LanguagePack.h"

#include "platform/LangStrings.h"
#include "platform/ui/MessageBox.h"

#include <QFile>
#include <QPixmap>
#include <QResource>

#include <climits>
#include <cstdio>
#include <mutex>

#include <unistd.h>

namespace {

std::mutex g_mutex;
QString g_loaded; // the registered pack file, empty when none

QImage LoadPicture(const char* folder, UINT id)
{
    return QImage(QString(":/lang/%1/%2.png").arg(folder).arg(id));
}

} // namespace

std::string DefaultLanguagePackPath()
{
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return {};
    // readlink writes no terminator, so the length it returns sets the end of the string.
    std::string folder(exe, static_cast<size_t>(n));
    // Keeps the last slash: /opt/app/run becomes /opt/app/ and the result /opt/app/lang.rcc.
    folder.erase(folder.rfind('/') + 1);
    return folder + "lang.rcc";
}

bool LoadLanguagePack(const std::string& path)
{
    UnloadLanguagePack();
    const QString file = QString::fromStdString(path);
    if (path.empty() || !QResource::registerResource(file))
        return false;
    QFile strings(":/lang/strings.txt");
    if (!strings.open(QIODevice::ReadOnly)) {
        // Undoes the registration, since g_loaded is not set yet and a later unload would not find
        // this file.
        QResource::unregisterResource(file);
        return false;
    }
    const QByteArray text = strings.readAll();
    std::vector<UINT> replaced;
    InstallLangStrings(std::string_view(text.constData(), static_cast<size_t>(text.size())), &replaced);
    for (UINT id : replaced)
        std::fprintf(stderr, "%s: string %u does not fit its arguments; the English text stands in\n",
                     path.c_str(), id);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_loaded = file;
    return true;
}

void UnloadLanguagePack()
{
    QString file;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        file.swap(g_loaded);
    }
    if (!file.isEmpty()) {
        QResource::unregisterResource(file);
        ResetLangStrings();
    }
}

BOOL LoadLanguageLibrary(const std::string& path)
{
    if (LoadLanguagePack(path.empty() ? DefaultLanguagePackPath() : path))
        return TRUE;
    ShowFixedErrorBox();
    return FALSE;
}

QImage LoadLangBitmap(UINT id)
{
    return LoadPicture("bitmaps", id);
}

QImage LoadLangIcon(UINT id)
{
    return LoadPicture("icons", id);
}

QCursor LoadLangCursor(UINT id)
{
    const QImage image = LoadPicture("cursors", id);
    if (image.isNull())
        return QCursor();
    const QStringList hot = image.text("HotSpot").split(',');
    // Without exactly two parts the hot spot is -1, -1, which QCursor takes as the centre of the
    // pixmap.
    const int x = hot.size() == 2 ? hot[0].toInt() : -1;
    const int y = hot.size() == 2 ? hot[1].toInt() : -1;
    return QCursor(QPixmap::fromImage(image), x, y);
}
