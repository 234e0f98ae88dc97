/*
 * Posts audio format requests to the main window and checks which of them re-open the live output.
 * Each request passes through the window's queue, and the format then read back is either the new
 * one or, after a refusal, the one already open.
 */
#include "mainwnd/MainDlg.h"

#include "core/LiveAudioRing.h"
#include "core/Messages.h"
#include "view/audio/AudioTestSupport.h"
#include "view/audio/DSoundPlayer.h"
#include "view/audio/LiveAudioOutput.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

// A channel's request reaches the output through the window's queue; the output follows only
// formats it can play.
TEST(MainDlgLiveAudio, PostedFormatReopensTheOutputWithinItsRange)
{
    UseSdlAudioDriver("dummy");
    CShortPauseClock clock(300);
    CMainDlg main;
    ASSERT_TRUE(OpenAudioOutput(22050, 1));
    struct TCase
    {
        WPARAM rate;
        LPARAM channels;
        int32_t openRate;
        int openChannels;
    };
    // The cases build on each other. The first five fall just outside 8000 to 64000 Hz or one to
    // two channels and leave 22050 Hz mono open; 64000 stereo and 8000 mono then re-open it, and
    // the repeated 8000 mono changes nothing.
    const TCase cases[] = {
        {7999, 1, 22050, 1},   {64001, 1, 22050, 1}, {8000, 3, 22050, 1},     {8000, 0, 22050, 1},
        {0x100001F40, 1, 22050, 1}, // 8000 in the low 32 bits only
        {64000, 2, 64000, 2},  {8000, 1, 8000, 1},   {8000, 1, 8000, 1},
    };
    for (const TCase& c : cases) {
        ASSERT_TRUE(PostMessage(main.GetSafeHwnd(), UM_AUDIO_FORMAT, c.rate, c.channels));
        QCoreApplication::sendPostedEvents();
        int32_t rate = 0;
        int channels = 0;
        ASSERT_TRUE(GetLiveAudioFormat(&rate, &channels));
        EXPECT_EQ(rate, c.openRate) << c.rate << "/" << c.channels;
        EXPECT_EQ(channels, c.openChannels) << c.rate << "/" << c.channels;
    }
    // The count shows that the repeated format caused no third re-open.
    EXPECT_EQ(clock.counted.load(), 2) << "two re-opens";
    EXPECT_EQ(GetAudioOutputPlayer()->GetSampleRate(), 8000);
    ASSERT_TRUE(CloseAudioOutput());
}
