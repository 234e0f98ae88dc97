// Shared by the settings dialog tests: the station's language pack, recorded message boxes and
// file dialogs and a scratch folder for the settings files.
#pragma once

#include "core/IniSettings.h"
#include "core/SettingsPaths.h"
#include "core/SettingsTestSupport.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <functional>

// Types into an edit as the user does, replacing its text.
inline void TypeInto(QLineEdit* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Moves the focus to `widget` and lets the left edit's focus-loss notification run.
inline void MoveFocusTo(QWidget* widget)
{
    widget->setFocus();
    QCoreApplication::processEvents();
}

inline void ClickOn(QWidget* widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(5, 5));
}

class SettingsDialogs : public SettingsFolder
{
protected:
    void SetUp() override
    {
        SettingsFolder::SetUp();
        ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
        ClearRecords();
    }
    void TearDown() override
    {
        UnloadLanguagePack();
        SettingsFolder::TearDown();
    }

    static void ClearRecords()
    {
        std::memset(&g_SystemConfig, 0, sizeof g_SystemConfig);
        std::memset(&g_EmailFtpConfig, 0, sizeof g_EmailFtpConfig);
        std::memset(g_MotionConfig, 0, sizeof g_MotionConfig);
        std::memset(g_ChannelConfig, 0, sizeof g_ChannelConfig);
        std::memset(g_RecordConfig, 0, sizeof g_RecordConfig);
        nChConfigNum = 0;
        nWebServerPort = 80;
        nRtspServerPort = 554;
        nH264ServerPort = 17518;
    }

    // Runs `step` once the next modal loop is running.
    static void WhenRunning(QWidget* window, std::function<void()> step)
    {
        QTimer::singleShot(0, window, std::move(step));
    }

    CMessageBoxRecorder boxes;
    CFileDialogScript files;
};
