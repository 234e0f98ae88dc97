/*
 * Checks the language string table: which format texts are accepted for given argument kinds, how
 * an installed pack overlays the built-in English, and that readers on other threads see a
 * consistent table. FormatMatchesKinds is the rule the rest leans on: a pack text that breaks it
 * is replaced by the English one, and FormatLangString returns the text unformatted when the
 * caller's arguments do not fit. The table is shared by the whole process, so a test that installs
 * a pack has to reset it before the next one runs.
 */
#include "platform/LangStrings.h"

#include "lang/BuiltinStrings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

class LangStrings : public ::testing::Test
{
protected:
    // Without this, a German text from one test would still be installed when the next one expects
    // "Error" for 179.
    void TearDown() override { ResetLangStrings(); }
};

TEST(LangFormat, ConversionsMustMatchTheArgumentKindsExactly)
{
    struct Case
    {
        const char* text;
        // One letter for each argument in order: d for an integer, f for a floating-point number,
        // s for a text. An empty string means that no arguments are passed.
        const char* kinds;
        bool ok;
    };
    // The h and hh forms pass because small integers are promoted to int in a variadic call, while
    // l, ll and z would read another size. Width and precision may be 99 at most: "%99d" passes
    // and "%100d" fails. "%%" uses up no argument.
    const Case cases[] = {
        {"Channel %d", "d", true},
        {"%d.%d.%d.%d", "dddd", true},
        {"100%% done", "", true},
        {"%-08x|%+i|%u|%o|%c|%X|% d|%'d", "dddddddd", true},
        {"%hhu %hd", "dd", true},
        {"%5.2f %e %G", "fff", true},
        {"%-20s", "s", true},
        {"Channel %s", "d", false},  // a text where a number is passed
        {"Port %d", "s", false},
        {"%d %d", "d", false},       // more conversions than arguments
        {"%d", "dd", false},         // fewer
        {"%n", "d", false},
        {"%p", "d", false},
        {"%*d", "d", false},         // would take an extra argument
        {"%.*s", "s", false},
        {"%1$d", "d", false},
        {"%ld", "d", false},         // reads 64 bits from a 32-bit argument
        {"%lld", "d", false},
        {"%zu", "d", false},
        {"%ls", "s", false},
        {"%hs", "s", false},
        {"%99d|%-99s|%.99f|%099.99f", "dsff", true},
        {"%2000000000d", "d", false}, // a width no line of text needs, gigabytes to format
        {"%100d", "d", false},
        {"%.100f", "f", false},
        {"%.99999999999999999999s", "s", false},
        {"%00000000000000000000007d", "d", true}, // zeros are flags, the width is 7
        {"trailing %", "", false},
        {"plain", "", true},
        {"plain", "d", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatMatchesKinds(c.text, c.kinds), c.ok) << c.text << " / " << c.kinds;
}

TEST_F(LangStrings, EveryBuiltinFormatMatchesItsKinds)
{
    size_t checked = 0;
    // Numbers that are not formats are skipped, so the scan needs no list of its own. A format
    // numbered 100000 or higher would not be reached.
    for (UINT id = 0; id < 100000; ++id) {
        std::string kinds;
        if (!GetLangFormatKinds(id, &kinds))
            continue;
        const std::string text = LoadLangString(id);
        EXPECT_FALSE(text.empty()) << "format " << id << " has no English text";
        EXPECT_TRUE(FormatMatchesKinds(text, kinds)) << id << ": " << text;
        ++checked;
    }
    // Keeps the test from passing when the loop found no format at all.
    EXPECT_GT(checked, 0u);
}

TEST_F(LangStrings, PackStringsByNumberWithEnglishForBadOrMissingOnes)
{
    EXPECT_EQ(LoadLangString(179), "Error"); // built-in before any pack
    EXPECT_EQ(LoadLangString(99999), "");

    std::vector<UINT> replaced;
    const size_t count = InstallLangStrings("# a translation\r\n"
                                            "179\tFehler\r\n"
                                            "427\tKanal %d: Aufnahme aus\n"
                                            "517\tPort %s belegt\n"      // %s where a port is passed
                                            "440\tKanal %d\n"            // an argument left out
                                            "180\tZeile 1\\nZeile 2\\t\\\\\n"
                                            "482\tDeutsch\n"
                                            "454\t%2000000000d.%d.%d.%d: Kanal %d\n"
                                            "x12\tnot a number\n"
                                            "\tno number\n",
                                            &replaced);
    // Seven numbered lines count: 179, 427, 517, 440, 180, 482 and 454. The three whose text was
    // refused are included; the comment and the two lines without a valid number are not.
    EXPECT_EQ(count, 7u);
    // Ascending by number, although the pack lists 517 before 440 and 454.
    EXPECT_EQ(replaced, (std::vector<UINT>{440, 454, 517}));
    EXPECT_EQ(LoadLangString(179), "Fehler");
    EXPECT_EQ(LoadLangString(180), "Zeile 1\nZeile 2\t\\");
    EXPECT_EQ(LoadLangString(210), "A network socket could not be created."); // not in the pack
    EXPECT_EQ(LoadLangString(517), "The watchdog heartbeat port %d is already in use.");
    EXPECT_EQ(FormatLangString(517, 50857), "The watchdog heartbeat port 50857 is already in use.");
    // A BYTE must print as the number 3, not as the character with that code.
    EXPECT_EQ(FormatLangString(427, static_cast<BYTE>(3)), "Kanal 3: Aufnahme aus");
    EXPECT_EQ(FormatLangString(441, 3, 16u), "Channel 3: stopped by the camera link (reason 16)");
    // The pack's text 482 is "Deutsch", the name that LanguageIndexFromName maps to 2.
    EXPECT_EQ(GetLangIndex(), 2);

    ResetLangStrings();
    EXPECT_EQ(LoadLangString(179), "Error");
    EXPECT_EQ(GetLangIndex(), 1);
}

TEST_F(LangStrings, CallerArgumentsThatDifferFromTheTableAreNotFormatted)
{
    const std::string raw = LoadLangString(517);
    // A text for %d, and then two arguments for one conversion: both give back the raw text with
    // its %d still in it.
    EXPECT_EQ(FormatLangString(517, "text"), raw);
    EXPECT_EQ(FormatLangString(517, 1, 2), raw);
    EXPECT_EQ(FormatLangString(179), "Error"); // not a format at all
    EXPECT_EQ(FormatLangString(456), "The remote station is busy");
    // All 600 characters must come back, so the result may not be cut to a shorter fixed buffer.
    const std::string longText(600, 'x');
    InstallLangStrings("456\t" + longText + "\n");
    EXPECT_EQ(FormatLangString(456), longText);
}

// Unknown names, an empty one and a wrong case all fall back to 1, the index of English.
TEST(LangIndex, NamesCompareWithCase)
{
    const std::pair<const char*, BYTE> cases[] = {
        {"English", 1}, {"Deutsch", 2}, {"French", 3}, {"Chinese", 4}, {"TChinese", 5},
        {"Spanish", 6}, {"Italy", 7},   {"english", 1}, {"ITALY", 1},  {"", 1}, {"Italian", 1},
    };
    for (const auto& [name, index] : cases)
        EXPECT_EQ(LanguageIndexFromName(name), index) << name;
}

// Readers on worker threads while the pack is (re)installed.
TEST(LangStringsConcurrency, ReadersSeeAWholeTableWhileAPackIsInstalled)
{
    std::atomic<bool> stop{false};
    // The pack may change between the two calls, so each text is checked alone and either language
    // is right. A failed ASSERT only leaves the lambda and ends that reader.
    auto reader = [&] {
        while (!stop) {
            const std::string s = LoadLangString(179);
            ASSERT_TRUE(s == "Error" || s == "Fehler") << s;
            const std::string f = FormatLangString(430, 2);
            ASSERT_TRUE(f == "Kanal 2: verbinde" || f == "Channel 2: connecting") << f;
        }
    };
    std::thread a(reader), b(reader);
    for (int i = 0; i < 200; ++i) {
        InstallLangStrings("179\tFehler\n430\tKanal %d: verbinde\n");
        ResetLangStrings();
    }
    // Has to come before the joins, since the readers loop until they see it.
    stop = true;
    a.join();
    b.join();
}

} // namespace
