/*
 * Exercises a language pack through free functions that share one loaded pack for the whole
 * process. Tests load a pack by path, look up text, images, icons and cursors by number, and check
 * what each lookup yields once the pack is replaced, unloaded, fails to load or lacks an entry.
 * Text falls back to built-in English, while a bitmap lookup then gives a null image. Failed loads
 * are observed through a message box recorder, which has to exist before the load.
 */
#include "platform/LangStrings.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"

#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class LanguagePack : public ::testing::Test
{
protected:
    // Runs even when an ASSERT ends a test early, so no pack leaks into the next test. It also
    // runs after a test that has already unloaded, or never loaded, a pack.
    void TearDown() override { UnloadLanguagePack(); }
};

TEST_F(LanguagePack, BuiltPackServesStringsAndArtByNumber)
{
    ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
    EXPECT_EQ(LoadLangString(179), "Error");
    EXPECT_EQ(LoadLangString(482), "English");
    EXPECT_EQ(GetLangIndex(), 1);
    EXPECT_EQ(FormatLangString(517, 50857), "The watchdog heartbeat port 50857 is already in use.");
    EXPECT_TRUE(QFile::exists(":/lang/strings.txt"));

    const QImage filler = LoadLangBitmap(263);
    EXPECT_EQ(filler.size(), QSize(213, 1));
    EXPECT_EQ(LoadLangBitmap(266).size(), QSize(1, 104));
    EXPECT_EQ(LoadLangIcon(128).size(), QSize(32, 32));
    const QCursor hand = LoadLangCursor(298);
    EXPECT_EQ(hand.pixmap().size(), QSize(32, 32));
    EXPECT_EQ(hand.hotSpot(), QPoint(9, 1));
    // An unknown number yields a null image.
    EXPECT_TRUE(LoadLangBitmap(4242).isNull());

    UnloadLanguagePack();
    EXPECT_FALSE(QFile::exists(":/lang/strings.txt"));
    EXPECT_TRUE(LoadLangBitmap(263).isNull());
}

TEST_F(LanguagePack, TranslatedFormatsThatDoNotFitTheirArgumentsFallBackToEnglish)
{
    ASSERT_TRUE(LoadLanguagePack(HW_TRANSLATED_PACK));
    EXPECT_EQ(LoadLangString(179), "Errore");
    // The fallback is decided string by string: 427 fits its one integer and stays Italian, while
    // 517 and 430 from the same pack come out in English.
    EXPECT_EQ(FormatLangString(427, 4), "Canale 4: registrazione manuale spenta");
    // "%s" where the port number is passed, and one conversion too many.
    EXPECT_EQ(FormatLangString(517, 554), "The watchdog heartbeat port 554 is already in use.");
    EXPECT_EQ(FormatLangString(430, 2), "Channel 2: connecting");
    EXPECT_EQ(LoadLangString(236), "Wrong user name or password."); // absent from the pack
    EXPECT_EQ(GetLangIndex(), 7);

    // Loading another pack replaces the first one's strings.
    ASSERT_TRUE(LoadLanguagePack(HW_LANG_PACK));
    EXPECT_EQ(LoadLangString(179), "Error");
    EXPECT_EQ(GetLangIndex(), 1);
}

TEST_F(LanguagePack, MissingOrBrokenPackShowsTheFixedErrorBox)
{
    char templ[] = "/tmp/hw-pack-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = templ;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // load reads it.
    std::ofstream(dir + "/garbage.rcc") << "this is no resource file";

    CMessageBoxRecorder recorder;
    EXPECT_FALSE(LoadLanguageLibrary(dir + "/missing.rcc"));
    EXPECT_FALSE(LoadLanguageLibrary(dir + "/garbage.rcc"));
    const auto boxes = recorder.Entries();
    ASSERT_EQ(boxes.size(), 2u);
    for (const auto& box : boxes) {
        // The box's wording cannot come from a pack, since the pack is what failed; it is the same
        // for a missing and an unreadable file.
        EXPECT_TRUE(box.request.fixed);
        EXPECT_EQ(box.request.caption, "ERROR");
        EXPECT_EQ(box.request.text, "Loading DLL File : lang.dll Failed!");
        EXPECT_TRUE(box.onGuiThread);
    }
    EXPECT_EQ(LoadLangString(179), "Error"); // the built-in text stays available
    fs::remove_all(dir);
}

TEST_F(LanguagePack, DefaultPackIsLookedForBesideTheExecutableNeverInTheWorkingFolder)
{
    char exe[4096];
    // readlink adds no terminating null, so the string is built from n, which must be checked
    // first: -1 would become a huge length.
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    const fs::path exeDir = fs::path(std::string(exe, static_cast<size_t>(n))).parent_path();
    EXPECT_EQ(DefaultLanguagePackPath(), (exeDir / "lang.rcc").string());

    // A pack planted in the working folder is not taken: the test program's folder has none.
    ASSERT_FALSE(fs::exists(exeDir / "lang.rcc"));
    char templ[] = "/tmp/hw-cwd-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    // The working folder belongs to the whole process, so it is put back before the temporary
    // folder is removed.
    const fs::path before = fs::current_path();
    fs::copy_file(HW_TRANSLATED_PACK, fs::path(templ) / "lang.rcc");
    fs::current_path(templ);
    CMessageBoxRecorder recorder;
    EXPECT_FALSE(LoadLanguageLibrary());
    EXPECT_EQ(recorder.Count(), 1u);
    // The copied pack would have given index 7.
    EXPECT_EQ(GetLangIndex(), 1);
    fs::current_path(before);
    fs::remove_all(templ);

    // The build puts the pack at the build folder's root, beside halcyonwatch.
    EXPECT_EQ(fs::path(HW_LANG_PACK).parent_path(), fs::path(HW_BINARY_DIR));
}

} // namespace
