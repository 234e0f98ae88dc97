// Build-time tool: draws the web pages' pictures, the site icon and the two empty Flash movies.
//   GenerateWebArt <output folder>
// JPEGs at the sizes the pages lay out, an icon with a 16x16 and a 32x32 image, and two
// compressed Flash (version 7) movies of one empty 704x528 frame.
#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPolygon>
#include <QBuffer>

#include <cstdint>
#include <cstdio>
#include <jpeglib.h>
#include <string>
#include <vector>
#include <zlib.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Returns true when the whole buffer reached the file. An existing file is replaced, and an empty
// buffer counts as success because 0 bytes written equals size 0.
bool WriteFile(const std::string& path, const Bytes& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The close comes first in the expression, so the handle is released even after a short write.
    // Its result matters because buffered bytes may reach the disk only here.
    return std::fclose(file) == 0 && ok;
}

// Compresses a picture to JPEG in memory with libjpeg. The default error handler set up here ends
// the process on a fatal error, so there is no failure value for a caller to test.
Bytes EncodeJpeg(const QImage& source, int quality)
{
    // RGB888 gives three bytes per pixel in the order red, green, blue, which is what the three
    // components and JCS_RGB below promise the library.
    const QImage image = source.convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    // With a null start pointer the library allocates the output buffer itself and leaves freeing
    // it to this function.
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(image.width());
    cinfo.image_height = static_cast<JDIMENSION>(image.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that must be set before this call. They also reset
    // the tables, so the quality has to follow.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Rows are fetched one at a time because QImage pads each scan line to a multiple of four
        // bytes, so the pixels are not one contiguous block.
        JSAMPROW row = const_cast<JSAMPROW>(image.constScanLine(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The pointer and size are final only after jpeg_finish_compress. The bytes are copied out
    // before the buffer is freed, and jpeg_destroy_compress does not free it.
    Bytes bytes(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

QImage Gradient(int width, int height, QColor top, QColor bottom)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    // Both ends have x = 0, so the colour changes only from top to bottom. The fill covers the
    // whole image, which QImage leaves uninitialised.
    QLinearGradient gradient(0, 0, 0, height);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    p.fillRect(image.rect(), gradient);
    return image;
}

// The placeholder shown until a channel's picture arrives: a dark frame, a camera outline and a
// row of dots.
QImage Loading()
{
    QImage image = Gradient(320, 240, QColor(40, 44, 52), QColor(16, 18, 22));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(150, 160, 175), 4));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(110, 80, 80, 56, 8, 8);
    // The lens starts at x = 190, the right edge of the body above (110 + 80), so the two outlines
    // join.
    p.drawPolygon(QPolygon({QPoint(190, 96), QPoint(216, 84), QPoint(216, 132), QPoint(190, 120)}));
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 5; ++i) {
        // The dots brighten from left to right: i = 0 gives (90, 100, 120) and i = 4 gives (210,
        // 212, 220). Their centres run from x = 120 to 200, around the middle of the 320 pixel
        // width.
        p.setBrush(QColor(90 + 30 * i, 100 + 28 * i, 120 + 25 * i));
        p.drawEllipse(QPoint(120 + 20 * i, 172), 5, 5);
    }
    return image;
}

// Draws one shape for each viewer and varies only the colour. The hue is in HSV degrees, 0 to 359;
// the outline uses the same hue at a lower value, so it is darker than the fill.
QImage MenuIcon(int hue)
{
    QImage image(28, 28, QImage::Format_RGB32);
    image.fill(QColor(232, 228, 229));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor::fromHsv(hue, 170, 200));
    p.setPen(QColor::fromHsv(hue, 200, 120));
    p.drawRoundedRect(3, 6, 22, 16, 3, 3);
    p.setBrush(Qt::white);
    p.drawPolygon(QPolygon({QPoint(11, 10), QPoint(19, 14), QPoint(11, 18)}));
    return image;
}

enum class Arrow { Left, Right, Up, Down, Home, ZoomIn, ZoomOut };

// Draws a white symbol on a gradient, blue for hover and grey otherwise. The points are derived
// from the size: Left at 10x18 gives (7, 3), (2, 9) and (7, 15).
QImage PtzButton(Arrow arrow, int width, int height, bool hover)
{
    QImage image = Gradient(width, height, hover ? QColor(120, 170, 230) : QColor(170, 175, 182),
                            hover ? QColor(40, 90, 160) : QColor(90, 94, 100));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    const int w = width, h = height;
    switch (arrow) {
    case Arrow::Left:
        p.drawPolygon(QPolygon({QPoint(w - 3, 3), QPoint(2, h / 2), QPoint(w - 3, h - 3)}));
        break;
    case Arrow::Right:
        p.drawPolygon(QPolygon({QPoint(3, 3), QPoint(w - 2, h / 2), QPoint(3, h - 3)}));
        break;
    case Arrow::Up:
        p.drawPolygon(QPolygon({QPoint(3, h - 3), QPoint(w / 2, 2), QPoint(w - 3, h - 3)}));
        break;
    case Arrow::Down:
        p.drawPolygon(QPolygon({QPoint(3, 3), QPoint(w / 2, h - 2), QPoint(w - 3, 3)}));
        break;
    case Arrow::Home:
        p.drawEllipse(QPoint(w / 2, h / 2), w / 4, h / 4);
        break;
    case Arrow::ZoomIn:
    case Arrow::ZoomOut:
        // Both zoom buttons share this horizontal bar, and ZoomIn adds the upright that makes it a
        // plus. At 40x10 the bar starts at (12, 4) and is 16 wide; the upright starts at (19, 1)
        // and is 8 high.
        p.drawRect(w / 2 - 8, h / 2 - 1, 16, 2);
        if (arrow == Arrow::ZoomIn)
            p.drawRect(w / 2 - 1, 1, 2, h - 2);
        break;
    }
    return image;
}

Bytes Png(const QImage& image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(data.begin(), data.end());
}

// Appends the low 16 bits, low byte first, and drops higher bits: 0x1234 becomes 34 12.
void PutLe16(Bytes& out, unsigned value)
{
    out.push_back(static_cast<unsigned char>(value));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

void PutLe32(Bytes& out, uint32_t value)
{
    PutLe16(out, value & 0xFFFF);
    PutLe16(out, value >> 16);
}

// An icon file of PNG images (one directory entry each).
Bytes Icon()
{
    std::vector<Bytes> images;
    for (int size : {16, 32}) {
        QImage image(size, size, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(30, 100, 170));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QRectF(0.5, 0.5, size - 1, size - 1));
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(size / 2.0, size / 2.0), size / 5.0, size / 5.0);
        // Painting must be finished before the image is encoded.
        p.end();
        images.push_back(Png(image));
    }
    Bytes out;
    // The icon header is three 16-bit values: reserved 0, type 1 for an icon, and the number of
    // images.
    PutLe16(out, 0);
    PutLe16(out, 1);
    PutLe16(out, static_cast<unsigned>(images.size()));
    // The first image follows the 6-byte header and one 16-byte entry per image, so with two
    // images it starts at 6 + 32 = 38.
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    // The entry sizes are not read from the images: starting at 16 and doubling must match the
    // {16, 32} list above.
    int size = 16;
    for (const Bytes& image : images) {
        out.push_back(static_cast<unsigned char>(size));
        out.push_back(static_cast<unsigned char>(size));
        out.push_back(0); // no palette
        out.push_back(0);
        PutLe16(out, 1);  // planes
        PutLe16(out, 32); // bits per pixel
        PutLe32(out, static_cast<uint32_t>(image.size()));
        PutLe32(out, offset);
        offset += static_cast<uint32_t>(image.size());
        size *= 2;
    }
    // The image data must follow in the same order as the entries, because the offsets were summed
    // in that order.
    for (const Bytes& image : images)
        out.insert(out.end(), image.begin(), image.end());
    return out;
}

// Packs values of any bit width into bytes, highest bit first, as the Flash rectangle needs.
// Finish pads the last partial byte with zero bits on the right; without it those bits would be
// lost.
class BitWriter
{
public:
    void Put(uint32_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            m_current = static_cast<unsigned char>((m_current << 1) | ((value >> i) & 1));
            if (++m_count == 8)
                Flush();
        }
    }
    Bytes Finish()
    {
        if (m_count > 0) {
            m_current = static_cast<unsigned char>(m_current << (8 - m_count));
            Flush();
        }
        return m_bytes;
    }

private:
    void Flush()
    {
        m_bytes.push_back(m_current);
        m_current = 0;
        m_count = 0;
    }
    Bytes m_bytes;
    unsigned char m_current = 0;
    int m_count = 0;
};

// A compressed Flash movie, version 7, of one empty frame on a dark background.
Bytes EmptyFlashMovie()
{
    BitWriter rect;
    constexpr int kBits = 16;
    // The rectangle starts with a 5-bit field width, then xmin, xmax, ymin and ymax in twips, 20
    // to a pixel. 704 pixels give 14080 and 528 give 10560, which fit signed 16-bit fields. The 5
    // + 64 = 69 bits end up as 9 bytes.
    rect.Put(kBits, 5);
    for (uint32_t twips : {0u, 704u * 20, 0u, 528u * 20})
        rect.Put(twips, kBits);
    Bytes body = rect.Finish();
    PutLe16(body, 12 << 8); // 12 frames per second, 8.8 fixed point
    PutLe16(body, 1);       // one frame
    // A short tag header holds the code above the low six bits and the data length in those six:
    // code 9 with 3 colour bytes.
    PutLe16(body, (9 << 6) | 3); // SetBackgroundColor
    body.insert(body.end(), {0x11, 0x11, 0x11});
    PutLe16(body, 1 << 6); // ShowFrame
    PutLe16(body, 0);      // End
    Bytes out = {'C', 'W', 'S', 7};
    // The length counts the 8 header bytes plus the body before compression, here 8 + 22 = 30.
    // Only the body is compressed.
    PutLe32(out, static_cast<uint32_t>(8 + body.size()));
    uLongf packedSize = compressBound(body.size());
    Bytes packed(packedSize);
    compress2(packed.data(), &packedSize, body.data(), body.size(), Z_BEST_COMPRESSION);
    // compress2 has replaced packedSize with the real length, so the unused end of the buffer is
    // left out.
    out.insert(out.end(), packed.begin(), packed.begin() + static_cast<long>(packedSize));
    return out;
}

} // namespace

// Returns 2 for a wrong argument count, 1 when a file could not be written and 0 on success.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: GenerateWebArt <output folder>\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    struct Picture
    {
        const char* name;
        QImage image;
    };
    std::vector<Picture> pictures = {
        {"backgd.jpg", Gradient(744, 568, QColor(60, 66, 76), QColor(24, 26, 30))},
        {"setup.jpg", Gradient(238, 568, QColor(214, 218, 224), QColor(150, 156, 166))},
        {"loading.jpg", Loading()},
        {"activex.jpg", MenuIcon(210)},
        {"wmpviewer.jpg", MenuIcon(30)},
        {"qtviewer.jpg", MenuIcon(190)},
        {"rpviewer.jpg", MenuIcon(0)},
        {"flashviewer.jpg", MenuIcon(350)},
        {"jpgviewer.jpg", MenuIcon(120)},
    };
    struct Button
    {
        const char* name;
        Arrow arrow;
        int width;
        int height;
    };
    const Button buttons[] = {
        {"left", Arrow::Left, 10, 18},      {"right", Arrow::Right, 10, 18},    {"top", Arrow::Up, 18, 10},
        {"bottom", Arrow::Down, 18, 10},    {"auto", Arrow::Home, 22, 22},      {"zoomin", Arrow::ZoomIn, 40, 10},
        {"zoomout", Arrow::ZoomOut, 40, 10},
    };
    std::vector<std::string> names;
    for (const Button& b : buttons) {
        for (int hover = 0; hover < 2; ++hover) {
            // The suffix 1 marks the normal picture and 2 the hover one, as in ptz_left1.jpg and
            // ptz_left2.jpg.
            names.push_back(std::string("ptz_") + b.name + (hover ? "2" : "1") + ".jpg");
            pictures.push_back({names.back().c_str(), PtzButton(b.arrow, b.width, b.height, hover != 0)});
        }
    }
    bool ok = true;
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        // The 9 must equal the number of fixed pictures listed above. Button names are taken from
        // the names vector, because growing it can invalidate earlier c_str pointers. Index 9 thus
        // maps to names[0].
        const char* name = i < 9 ? pictures[i].name : names[i - 9].c_str();
        // The write stands before "&& ok", so one failure does not stop the remaining files from
        // being tried.
        ok = WriteFile(dir + name, EncodeJpeg(pictures[i].image, 85)) && ok;
    }
    ok = WriteFile(dir + "favicon.ico", Icon()) && ok;
    ok = WriteFile(dir + "flashviewer.swf", EmptyFlashMovie()) && ok;
    ok = WriteFile(dir + "flashskin.swf", EmptyFlashMovie()) && ok;
    if (!ok) {
        std::fprintf(stderr, "GenerateWebArt: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
