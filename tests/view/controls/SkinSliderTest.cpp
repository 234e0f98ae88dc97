/*
 * Tests the slider in two layers: its pixel arithmetic as plain functions, then the widget itself
 * under simulated mouse events on a shown panel. The fixture's release function appends each
 * report to a list, so a test acts with the mouse and then compares thumb offset and reported
 * values. Many numbers come from one geometry, a 93-pixel slider with a 75-pixel track and a range
 * of 255. Conversions round down both ways: value 128 becomes offset 37, which reads back as 125.
 */
#include "view/controls/SkinSlider.h"

#include "platform/ui/DlgItem.h"
#include "platform/ui/LanguagePack.h"

#include <QTest>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

constexpr UINT kTrack = 313, kFill = 312, kThumb = 314;

TEST(SkinSliderRules, PixelsAndValues)
{
    EXPECT_EQ(SliderTrackLength(93, 6, 6, 6), 75);
    EXPECT_EQ(SliderClickStep(75), 1);
    EXPECT_EQ(SliderClickStep(250), 2);
    EXPECT_EQ(SliderClickStep(-8), 1);

    // 75 * 128 / 255 is 37.6, cut to 37; further down, 37 * 255 / 75 is 125.8, cut to 125. A range
    // of zero, or a track of zero or negative length, gives nullopt.
    EXPECT_EQ(SliderOffsetForValue(75, 128, 255), 37);
    EXPECT_EQ(SliderOffsetForValue(75, 300, 255), 75); // limited to the track
    EXPECT_EQ(SliderOffsetForValue(75, 128, 0), std::nullopt);
    EXPECT_EQ(SliderValueAtOffset(37, 255, 75), 125);
    EXPECT_EQ(SliderValueAtOffset(75, 255, 75), 255);
    EXPECT_EQ(SliderValueAtOffset(0, 255, 0), std::nullopt);
    EXPECT_EQ(SliderValueAtOffset(3, 255, -8), std::nullopt);

    struct Click
    {
        int offset, d, step, expected;
    };
    // A `d` below the offset steps down, one above it steps up, an equal one changes nothing.
    // Steps stop at the ends: 1 - 2 gives 0 and 74 + 2 gives 75.
    for (const Click& c : {Click{37, 10, 1, 36}, Click{1, 0, 2, 0}, Click{0, 0, 1, 0}, Click{37, 50, 1, 38},
                           Click{74, 80, 2, 75}, Click{75, 75, 1, 75}})
        EXPECT_EQ(SliderClickOffset(c.offset, c.d, c.step, 75), c.expected) << c.offset << " " << c.d;

    // The second argument is taken off the mouse position, 30 - 6 = 24, and the result is held
    // within 0 to 75.
    EXPECT_EQ(SliderDragOffset(-40, 6, 75), 0);
    EXPECT_EQ(SliderDragOffset(30, 6, 75), 24);
    EXPECT_EQ(SliderDragOffset(500, 6, 75), 75);
}

class SkinSlider : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(LoadLanguagePack(HW_CONTROLS_PACK));
        panel.resize(200, 60);
        panel.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        slider = new CSkinSlider;
        slider->SetBitmaps(kTrack, kFill, kThumb, 6, 6);
        slider->SetRange(255);
        slider->SetReleaseFunction([this](CSkinSlider* s, BYTE value) { reports.emplace_back(s, value); });
    }
    void TearDown() override
    {
        // Deleting the slider also takes it off the panel's child list, so the panel won't delete
        // it again. A slider that never got a parent has no other owner.
        delete slider;
        UnloadLanguagePack();
    }
    // The image panel's first slider: (13, 9)-(106, 26).
    void Create() { ASSERT_TRUE(slider->Create(QRect(QPoint(13, 9), QPoint(105, 25)), &panel)); }
    // A point 2 pixels into the thumb, past the left margin of 6: at offset 37 that is x = 45.
    QPoint Thumb() const { return QPoint(6 + slider->GetThumbOffset() + 2, 8); }
    std::vector<int> Values() const
    {
        std::vector<int> values;
        for (const auto& [s, value] : reports) {
            EXPECT_EQ(s, slider);
            values.push_back(value);
        }
        return values;
    }

    QWidget panel;
    CSkinSlider* slider = nullptr;
    std::vector<std::pair<CSkinSlider*, BYTE>> reports;
};

TEST_F(SkinSlider, IsMadeOnlyWithAllThreeBitmaps)
{
    slider->SetBitmaps(kTrack, 0, kThumb, 6, 6);
    EXPECT_FALSE(slider->Create(QRect(13, 9, 93, 17), &panel));
    EXPECT_EQ(slider->parentWidget(), nullptr);
    EXPECT_FALSE(slider->isVisible());

    slider->SetBitmaps(kTrack, kFill, kThumb, 6, 6);
    Create();
    EXPECT_EQ(GetDlgCtrlID(slider), 0xFFFF);
    EXPECT_EQ(slider->GetTrackLength(), 75);
    EXPECT_EQ(slider->GetClickStep(), 1);
}

TEST_F(SkinSlider, PaintsFillThumbAndTrackUnscaled)
{
    Create();
    slider->SetPos(128);
    const QImage shown = slider->grab().toImage();
    EXPECT_EQ(shown.pixelColor(2, 8), LoadLangBitmap(kFill).pixelColor(2, 8));
    // The thumb is drawn from x = 6 + 37 = 43, so x = 45 must show its own column 2.
    EXPECT_EQ(shown.pixelColor(6 + 37 + 2, 8), LoadLangBitmap(kThumb).pixelColor(2, 8));
    EXPECT_EQ(shown.pixelColor(70, 8), LoadLangBitmap(kTrack).pixelColor(70, 8));
}

TEST_F(SkinSlider, AReleaseOnTheThumbReportsTheValueOfItsPixel)
{
    Create();
    slider->SetPos(128);
    EXPECT_EQ(slider->GetThumbOffset(), 37);
    // The report is computed from the thumb's pixel, hence 125 and not the 128 given to SetPos.
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, Thumb());
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, Thumb());
    EXPECT_EQ(Values(), (std::vector<int>{125, 125})); // every release, also an unchanged value

    // A new range alone leaves the thumb; the next release uses it.
    slider->SetRange(150);
    EXPECT_EQ(slider->GetThumbOffset(), 37);
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, Thumb());
    EXPECT_EQ(Values().back(), 37 * 150 / 75);
}

TEST_F(SkinSlider, AClickBesideTheThumbStepsOnceAndReportsOnlyOverTheSlider)
{
    Create();
    slider->SetPos(128);
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(20, 8));
    EXPECT_EQ(slider->GetThumbOffset(), 36);
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(80, 8));
    EXPECT_EQ(slider->GetThumbOffset(), 37);
    // Offset 36 gives 36 * 255 / 75 = 122.4, cut to 122; the step back to 37 gives 125.
    EXPECT_EQ(Values(), (std::vector<int>{122, 125}));

    // Beside the thumb but released off the slider: the thumb moves, nothing is reported.
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, QPoint(80, 8));
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(80, 40));
    EXPECT_EQ(slider->GetThumbOffset(), 38);
    EXPECT_EQ(reports.size(), 2u);

    // Above the track's rows nothing moves, but the release is reported.
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(80, 1));
    EXPECT_EQ(slider->GetThumbOffset(), 38);
    EXPECT_EQ(reports.size(), 3u);
}

TEST_F(SkinSlider, DragsPastTheEndsReportTheEndValues)
{
    Create();
    slider->SetPos(128);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, Thumb());
    QTest::mouseMove(slider, QPoint(30, 8));
    // Only the mouse position counts, 30 - 6 = 24. Were the drag relative to the press at x = 45,
    // 15 pixels to the left would give 22.
    EXPECT_EQ(slider->GetThumbOffset(), 24);
    QTest::mouseMove(slider, QPoint(-50, 30));
    // Unlike a click beside the thumb, a drag is reported even when it ends off the slider.
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(-50, 30));
    EXPECT_EQ(slider->GetThumbOffset(), 0);

    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, Thumb());
    QTest::mouseMove(slider, QPoint(400, 8));
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(400, 8));
    EXPECT_EQ(slider->GetThumbOffset(), 75);
    EXPECT_EQ(Values(), (std::vector<int>{0, 255}));
    EXPECT_FALSE(slider->IsDragging());
}

TEST_F(SkinSlider, WithoutATrackNothingIsReported)
{
    ASSERT_TRUE(slider->Create(QRect(13, 9, 10, 17), &panel));
    // A width of 10 less the same 18 pixels leaves -8, so no offset has a value to report.
    EXPECT_LT(slider->GetTrackLength(), 0);
    slider->SetPos(128);
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(7, 8));
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, Thumb());
    QTest::mouseMove(slider, QPoint(9, 8));
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, QPoint(9, 8));
    EXPECT_TRUE(reports.empty());
}

TEST_F(SkinSlider, WithoutAFunctionOfItsOwnTheMainWindowHears)
{
    std::vector<int> heard;
    SetMainWindowSliderHandler([&](CSkinSlider*, BYTE value) { heard.push_back(value); });
    slider->SetReleaseFunction(nullptr);
    Create();
    slider->SetPos(255);
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, Thumb());
    // The handler refers to the local `heard` and is set apart from any slider, so it has to be
    // taken away before the test returns.
    SetMainWindowSliderHandler(nullptr);
    EXPECT_EQ(heard, (std::vector<int>{255}));
    EXPECT_TRUE(reports.empty());
}

} // namespace
