// Build-time tool: draws the language pack's placeholder pictures listed in art.txt.
//   GenerateArt <art.txt> <output folder>
// writes <folder>/bitmaps/N.png, <folder>/cursors/N.png (hot spot in the "HotSpot" text key) and
// <folder>/icons/N.png. Each picture is a box coloured by its number, so two pictures are told
// apart at a glance and a wrong number shows.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPolygon>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

QColor ColourOf(int number)
{
    return QColor::fromHsv((number * 47) % 360, 120, 200);
}

QImage Box(int number, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    const QColor colour = ColourOf(number);
    image.fill(colour);
    if (width >= 3 && height >= 3) {
        QPainter p(&image);
        p.setPen(colour.darker(160));
        p.drawRect(0, 0, width - 1, height - 1);
        if (width >= 8 && height >= 8) {
            p.drawLine(0, 0, width - 1, height - 1);
            p.drawLine(0, height - 1, width - 1, 0);
        }
    }
    return image;
}

// A pointer with its tip at the hot spot, on a transparent ground.
QImage Pointer(int width, int height, int hotX, int hotY)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    const QPolygon shape({QPoint(hotX, hotY), QPoint(hotX, hotY + height * 2 / 3),
                          QPoint(hotX + width / 5, hotY + height / 2),
                          QPoint(hotX + width / 2, hotY + height / 2)});
    p.drawPolygon(shape);
    p.end();
    image.setText("HotSpot", QString("%1,%2").arg(hotX).arg(hotY));
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <art.txt> <output folder>\n", argv[0]);
        return 2;
    }
    std::ifstream list(argv[1]);
    if (!list) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    for (const char* sub : {"bitmaps", "cursors", "icons"})
        QDir().mkpath(out + "/" + sub);

    std::string line;
    int lineNo = 0;
    while (std::getline(list, line)) {
        ++lineNo;
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        int number = 0, width = 0, height = 0, hotX = 0, hotY = 0;
        std::string kind;
        fields >> number >> kind >> width >> height;
        if (!fields || number <= 0 || width <= 0 || height <= 0 || width > 4096 || height > 4096) {
            std::fprintf(stderr, "%s:%d: bad line\n", argv[1], lineNo);
            return 1;
        }
        QImage image;
        QString folder;
        if (kind == "bitmap") {
            image = Box(number, width, height);
            folder = "bitmaps";
        } else if (kind == "icon") {
            image = Box(number, width, height);
            folder = "icons";
        } else if (kind == "cursor") {
            fields >> hotX >> hotY;
            if (!fields || hotX < 0 || hotY < 0 || hotX >= width || hotY >= height) {
                std::fprintf(stderr, "%s:%d: bad hot spot\n", argv[1], lineNo);
                return 1;
            }
            image = Pointer(width, height, hotX, hotY);
            folder = "cursors";
        } else {
            std::fprintf(stderr, "%s:%d: unknown kind\n", argv[1], lineNo);
            return 1;
        }
        const QString path = QString("%1/%2/%3.png").arg(out, folder).arg(number);
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
