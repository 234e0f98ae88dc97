// Test entry for suites that need a QApplication (windows, posted window messages, dialogs).
#include <QApplication>

#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A test run by hand gets the silent sound output ctest gives it: whether a sound card is
    // there must not change what the station logs.
    if (qEnvironmentVariableIsEmpty("SDL_AUDIODRIVER"))
        qputenv("SDL_AUDIODRIVER", "dummy");
    QApplication app(argc, argv);
    // The application object takes the whole locale from the environment, and the tests print and
    // read numbers for ffmpeg and from ffprobe with the C library: "0.5", never "0,5".
    std::setlocale(LC_NUMERIC, "C");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
