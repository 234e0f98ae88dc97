// A small control showing how full one drive is: a pie of used against free space, the free share
// in percent, and the total, used and free sizes with colour keys. Only fixed and removable drives
// are read; any other drive, and a control without a drive, shows a white box with a black frame.
#pragma once

#include "platform/WinTypes.h"
#include "view/controls/DriveInfo.h"

#include <QPoint>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <string>

// Texts of the size lines: the gigabyte text of each line; megabytes and kilobytes follow it.
constexpr UINT kTotalSizeText = 104;
constexpr UINT kUsedSizeText = 107;
constexpr UINT kFreeSizeText = 110;
constexpr UINT kFreeShareText = 103;

// The text and the number a size line shows: gigabytes above 2^30 bytes, megabytes above 2^20,
// else kilobytes.
struct TSIZE_TEXT
{
    UINT text;
    double value;
};
TSIZE_TEXT DiskSizeText(uint64_t bytes, UINT gigabyteText);

// Where the pie lies in a client area of that size.
struct TDISK_PIE
{
    QRect rect; // the rectangle the pie and the free-share text are placed in
    QPoint centre;
    int radius;
};
TDISK_PIE DiskPieGeometry(int clientWidth, int clientHeight);
// Where a sector ends when the shares drawn so far add up to angleSum (1 = the full circle).
QPoint DiskPieEndPoint(QPoint centre, int radius, double angleSum);

class QTimer;

class CDiskPieCtrl : public QWidget
{
public:
    explicit CDiskPieCtrl(QWidget* parent = nullptr, IDriveInfo& drives = DriveMapInfo());
    ~CDiskPieCtrl() override;

    // "D:": reads the sizes and repaints; again whenever a drive answers anew.
    void SetDrive(const std::string& root);
    void ReadDiskSpace();

    const std::string& GetDrive() const { return m_strRoot; }
    uint64_t GetUsedBytes() const { return m_nUsed; }
    uint64_t GetTotalBytes() const { return m_nTotal; }
    // The number the free-share text shows.
    double FreeSharePercent() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void DrawPie(QPainter& dc);
    void DrawLabels(QPainter& dc);

    std::string m_strRoot;
    uint64_t m_nUsed = 0;
    uint64_t m_nTotal = 0;
    uint64_t m_nFree = 0;
    IDriveInfo& m_drives;
    QTimer* m_pAnswerWatch = nullptr;
    uint64_t m_nAnswersSeen = 0;
};
