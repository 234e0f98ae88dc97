/*
 * Covers the disk pie from its rules to its pixels: which text and unit a size gets, where the pie
 * sits and where a share of it ends, how the off-screen drawing surface reaches its target, and
 * what the control finally shows. The control gets its drive data through IDriveInfo, here a map
 * the tests fill and change, so no real disk is involved. After SetDrive the tests grab the
 * control and compare colours at points worked out with DiskPieGeometry.
 */
#include "view/controls/DiskPieCtrl.h"

#include "platform/DriveMap.h"
#include "view/controls/MemoryDC.h"

#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace {

constexpr uint64_t kGiB = uint64_t{1} << 30;
const QColor kUsed(0, 0, 255), kFree(255, 20, 255);

TEST(DiskPieRules, SizeTextsByRange)
{
    struct Case
    {
        uint64_t bytes;
        UINT text;
        double value;
    };
    // The limits are strict: exactly 1 GiB still goes into the next smaller unit as 1024.0, and
    // one byte more switches to the larger one. Zero stays in the smallest unit.
    for (const Case& c : {Case{kGiB, 105, 1024.0}, Case{kGiB + 1, 104, 1.0 + 1.0 / kGiB},
                          Case{uint64_t{1} << 20, 106, 1024.0}, Case{(uint64_t{1} << 20) + 1024, 105, 1025.0 / 1024},
                          Case{0, 106, 0.0}}) {
        const TSIZE_TEXT line = DiskSizeText(c.bytes, kTotalSizeText);
        EXPECT_EQ(line.text, c.text) << c.bytes;
        EXPECT_DOUBLE_EQ(line.value, c.value) << c.bytes;
    }
    EXPECT_EQ(DiskSizeText(5 * kGiB, kFreeSizeText).text, 110u);
}

TEST(DiskPieRules, GeometryAndEndPoints)
{
    const TDISK_PIE pie = DiskPieGeometry(200, 250);
    // Rectangle (-1, -1, 201, 251) moved in: top by 252 x 2 / 5 + 5, sides and bottom by 5.
    EXPECT_EQ(pie.rect, QRect(4, 104, 192, 142));
    // The rectangle runs from 104 to 246, so its middle is 175, raised here by 16; the radius is
    // half its height, 142 / 2 = 71.
    EXPECT_EQ(pie.centre, QPoint(100, 175 - 16));
    EXPECT_EQ(pie.radius, 71);
    // The pie's pi truncates a half turn to one pixel short of the left edge.
    EXPECT_EQ(DiskPieEndPoint(QPoint(100, 100), 50, 0.5), QPoint(51, 100));
    // A quarter lies straight above the centre and a half to its left, so shares grow
    // counterclockwise from the right.
    EXPECT_EQ(DiskPieEndPoint(QPoint(100, 100), 50, 0.25), QPoint(100, 51));
}

TEST(MemoryDC, DrawsInTargetCoordinatesAndCopiesOnce)
{
    QImage target(60, 60, QImage::Format_RGB32);
    target.fill(Qt::gray);
    {
        QPainter painter(&target);
        // The surface copies itself when it is destroyed. Declared after the painter, it is
        // destroyed first, while the painter can still draw.
        CMemoryDC dc(&painter, QRect(10, 10, 30, 30));
        EXPECT_EQ(dc.GetClipBox(), QRect(10, 10, 30, 30));
        dc->fillRect(dc.GetClipBox(), Qt::blue);
        dc->fillRect(QRect(10, 10, 5, 5), Qt::red);
        dc->fillRect(QRect(0, 0, 5, 5), Qt::green); // outside the area: never copied
        EXPECT_EQ(target.pixelColor(10, 10), QColor(Qt::gray));
    }
    EXPECT_EQ(target.pixelColor(10, 10), QColor(Qt::red));
    EXPECT_EQ(target.pixelColor(15, 15), QColor(Qt::blue));
    // The area spans 10 to 39 in both directions; 40 is the first pixel beyond it.
    EXPECT_EQ(target.pixelColor(39, 39), QColor(Qt::blue));
    EXPECT_EQ(target.pixelColor(40, 40), QColor(Qt::gray));
    EXPECT_EQ(target.pixelColor(2, 2), QColor(Qt::gray));
}

// Drives by root: type, total and free bytes.
class CFakeDrives : public IDriveInfo
{
public:
    struct Drive
    {
        UINT type;
        uint64_t total, free;
    };
    UINT GetDriveType(const std::string& root) override
    {
        auto it = drives.find(root);
        return it == drives.end() ? DRIVE_NO_ROOT_DIR : it->second.type;
    }
    BOOL GetDiskFreeSpaceEx(const std::string& root, uint64_t* total, uint64_t* free) override
    {
        auto it = drives.find(root);
        if (it == drives.end())
            return FALSE;
        *total = it->second.total;
        *free = it->second.free;
        return TRUE;
    }
    std::map<std::string, Drive> drives;
};

class DiskPie : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // D:, E: and F: have ordinary sizes, so only their type can keep them from being drawn; H:
        // has a type that is drawn, so only its zero size can.
        drives.drives = {{"C:", {DRIVE_FIXED, 2 * kGiB, kGiB}},     {"D:", {DRIVE_REMOTE, 2 * kGiB, kGiB}},
                         {"E:", {DRIVE_CDROM, 2 * kGiB, kGiB}},     {"F:", {DRIVE_RAMDISK, 2 * kGiB, kGiB}},
                         {"G:", {DRIVE_REMOVABLE, 8 * kGiB, kGiB}}, {"H:", {DRIVE_FIXED, 0, 0}}};
        pie.resize(200, 250);
    }
    // Only a white box inside a one-pixel black frame.
    bool PlainBox()
    {
        const QImage shown = pie.grab().toImage();
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) {
                const bool edge = x == 0 || y == 0 || x == shown.width() - 1 || y == shown.height() - 1;
                if (shown.pixelColor(x, y) != (edge ? QColor(Qt::black) : QColor(Qt::white)))
                    return false;
            }
        return true;
    }

    // Declared before the control that refers to it, so that it outlives the control.
    CFakeDrives drives;
    CDiskPieCtrl pie{nullptr, drives};
};

TEST_F(DiskPie, OnlyFixedAndRemovableDrivesAreDrawn)
{
    EXPECT_TRUE(PlainBox()); // no drive yet
    for (const char* root : {"D:", "E:", "F:", "Q:", "H:"}) {
        pie.SetDrive(root);
        EXPECT_EQ(pie.GetTotalBytes(), 0u) << root;
        EXPECT_TRUE(PlainBox()) << root;
    }
    pie.SetDrive("G:");
    EXPECT_EQ(pie.GetUsedBytes(), 7 * kGiB);
    EXPECT_FALSE(PlainBox());
}

TEST_F(DiskPie, AHalfUsedDriveIsUsedAboveAndFreeBelow)
{
    pie.SetDrive("C:");
    EXPECT_EQ(pie.GetUsedBytes(), kGiB);
    EXPECT_DOUBLE_EQ(pie.FreeSharePercent(), 50.0);
    const TDISK_PIE geometry = DiskPieGeometry(pie.width(), pie.height());
    const QImage shown = pie.grab().toImage();
    EXPECT_EQ(shown.pixelColor(geometry.centre - QPoint(0, geometry.radius / 2)), kUsed);
    EXPECT_EQ(shown.pixelColor(geometry.centre + QPoint(0, geometry.radius / 2)), kFree);
    EXPECT_EQ(shown.pixelColor(geometry.centre + QPoint(geometry.radius + 3, 0)), QColor(Qt::white));
}

TEST_F(DiskPie, AFullOrAnEmptyDriveIsOneColour)
{
    drives.drives["C:"] = {DRIVE_FIXED, 4 * kGiB, 0};
    drives.drives["D:"] = {DRIVE_FIXED, 4 * kGiB, 4 * kGiB};
    // At a share of 0 or 1 the slice's two ends fall together, so a full and an empty pie are
    // easily confused. Probing above and below the centre shows that one colour fills both halves.
    for (const auto& [root, colour] : {std::pair<const char*, QColor>{"C:", kUsed}, {"D:", kFree}}) {
        pie.SetDrive(root);
        const TDISK_PIE geometry = DiskPieGeometry(pie.width(), pie.height());
        const QImage shown = pie.grab().toImage();
        EXPECT_EQ(shown.pixelColor(geometry.centre - QPoint(0, geometry.radius / 2)), colour) << root;
        EXPECT_EQ(shown.pixelColor(geometry.centre + QPoint(0, geometry.radius / 2)), colour) << root;
    }
}

} // namespace
