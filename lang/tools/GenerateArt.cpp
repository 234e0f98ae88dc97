// Build-time tool: draws the language pack's pictures as art.txt describes them.
//   GenerateArt <art.txt> <output folder> [DejaVu font folder]
// writes <folder>/bitmaps/N.png, <folder>/cursors/N.png (hot spot in the "HotSpot" text key) and
// <folder>/icons/N.png. One palette and one rule for the button states serve every picture, so a
// new line of art.txt needs no drawing code unless it names a new glyph.
#include <QColor>
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace {

// ---------------------------------------------------------------- palette

const QColor kKey(7, 7, 7); // the window's see-through colour; only in the outer corners
// ClearKey puts this in place of kKey: one step away in each channel, so the eye sees no change
// but the pixel no longer equals the key.
const QColor kNearKey(8, 8, 8);
const QColor kStripTop(246, 248, 251);
const QColor kStripBottom(220, 225, 232);
const QColor kBody(196, 202, 210);
const QColor kBodyLight(222, 226, 232);
const QColor kBevel(150, 158, 170); // edges that face the video
const QColor kOutline(86, 94, 108); // the window's outer edge
const QColor kPlate(184, 191, 200);
const QColor kPlateLight(226, 230, 236);
const QColor kPanel(206, 211, 218); // side panels: dark labels stand on it
const QColor kWellTop(16, 20, 26);
const QColor kWellBottom(30, 36, 44);
const QColor kWellEdge(44, 50, 58);
const QColor kCaption(96, 104, 118);
const QColor kGlyph(36, 44, 58);
const QColor kAccent(40, 90, 160);
const QColor kAccentDeep(24, 66, 132);
const QColor kRed(190, 40, 36);
const QColor kAmber(240, 168, 32);
const QColor kGreen(44, 146, 80);
const QColor kSlateTop(52, 64, 86);
const QColor kSlateBottom(30, 38, 54);

// RoundCorner visits a square of this side, so a skin piece with a rounded corner must be at least
// 6 pixels wide and high.
constexpr int kCornerRadius = 6;

// Both family names are set in main before the first picture is drawn. Without a font folder they
// stay empty, and main then accepts just boxes and cursors, which draw no text.
QString g_sans;
QString g_condensed;

// ---------------------------------------------------------------- the state rule

enum class EState
{
    Normal,
    Hover, // also the look of a thing that is shown or chosen (a group, a panel)
    Pressed,
    Disabled,
};

// The colours of a button face in one state. Face, SkinHeader and the slider's thumb take theirs
// from here, so a change in LookOf reaches all of them.
struct TLook
{
    QColor top;
    QColor bottom;
    QColor border;
    QColor glyph;
    // Moves the glyph and its label but not the face, which is how a pressed button seems to sink.
    QPointF shift;
};

TLook LookOf(EState state)
{
    // There is no default case, so a compiler can warn about a state added without a look. Normal
    // leaves the switch and takes the last return.
    switch (state) {
    case EState::Hover:
        return {QColor(234, 243, 255), QColor(178, 204, 240), kAccent, kAccentDeep, {0, 0}};
    case EState::Pressed:
        return {QColor(164, 173, 186), QColor(204, 210, 219), QColor(64, 72, 86), QColor(20, 26, 36), {1, 1}};
    case EState::Disabled:
        return {QColor(212, 215, 220), QColor(212, 215, 220), QColor(170, 175, 183), QColor(158, 163, 172), {0, 0}};
    case EState::Normal:
        break;
    }
    return {QColor(250, 251, 253), QColor(206, 212, 221), QColor(100, 108, 122), kGlyph, {0, 0}};
}

// Words match exactly, in lower case. On an unknown word *state is left as it was, so the caller
// must not read it after false.
bool ParseState(const QString& word, EState* state)
{
    static const std::map<QString, EState> kStates = {
        {"normal", EState::Normal}, {"hover", EState::Hover}, {"pressed", EState::Pressed}, {"disabled", EState::Disabled}};
    const auto it = kStates.find(word);
    if (it == kStates.end())
        return false;
    *state = it->second;
    return true;
}

// ---------------------------------------------------------------- helpers

QColor Mix(const QColor& a, const QColor& b, double t)
{
    // Linear in each channel: t 0 gives a, t 1 gives b. With red 246 and 220 and t 7/15 the result
    // is about 234. Alpha is not carried over, so the result is opaque.
    return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                            static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                            static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// RGB32 keeps no transparency. What lies outside a rounded face therefore has to be painted in the
// colour of the skin under it, or in the key colour.
QImage Blank(int width, int height, const QColor& colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Needed before curves and text; the skin pieces fill their whole-pixel rectangles without it.
void Prepare(QPainter& p)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
}

QFont FontOf(const QString& family, double pixels, bool bold)
{
    QFont font(family);
    // Sizes are whole pixels and at least 5: 8.6 becomes 9, 3.2 becomes 5.
    font.setPixelSize(std::max(5, static_cast<int>(std::lround(pixels))));
    font.setBold(bold);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// The largest bold DejaVu that fits the box, condensed for small boxes (so labels of one size of
// button come out at one size).
QFont FittedFont(const QString& text, const QRectF& box, double most)
{
    // The family depends on the height of the box alone, so two labels in boxes of one height
    // share a family even when their lengths differ.
    const QString& family = box.height() < 20 ? g_condensed : g_sans;
    // Goes down one pixel at a time from the smaller of the limit and the box height. A limit of
    // 11 in a box 9 high tries 9, 8, 7 and 6.
    for (double px = std::min(most, box.height()); px > 5; px -= 1) {
        const QFont font = FontOf(family, px, true);
        const QFontMetricsF metrics(font);
        // The height test uses capitals, not the full line height, because CentredText centres on
        // capitals; one row is kept free.
        if (metrics.horizontalAdvance(text) <= box.width() && metrics.capHeight() <= box.height() - 1)
            return font;
    }
    // Reached when no size above 5 fits. This font is returned without measuring, so a long label
    // may be wider than its box.
    return FontOf(g_condensed, 6, true);
}

// Text centred on its capitals, so small labels sit in the middle of their face.
void CentredText(QPainter& p, const QRectF& box, const QString& text, const QFont& font, const QColor& colour)
{
    const QFontMetricsF metrics(font);
    const double x = box.center().x() - metrics.horizontalAdvance(text) / 2;
    // The baseline goes half a capital's height below the centre: centre 10 and capitals 8 high
    // give baseline 14, the letters filling 6 to 14. Rounding keeps it on a pixel row, so small
    // text stays sharp.
    const double y = std::round(box.center().y() + metrics.capHeight() / 2);
    p.setFont(font);
    p.setPen(colour);
    p.drawText(QPointF(std::round(x), y), text);
}

// Pixels of the key colour drawn by chance (anti-aliasing of dark glyphs) move one step off it.
void ClearKey(QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        // One QRgb for each pixel holds for both formats that Draw hands over, RGB32 and ARGB32.
        // Another format would need a conversion first.
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The mask leaves alpha out, so the comparison is by colour alone.
            if ((row[x] & 0xFFFFFF) == (kKey.rgb() & 0xFFFFFF))
                row[x] = kNearKey.rgb();
        }
    }
}

// One rounded outer corner: key outside the arc, the outline on it. cornerX/Y: 0 left/top, 1 right/bottom.
void RoundCorner(QImage& image, int cornerX, int cornerY)
{
    const int r = kCornerRadius;
    for (int dy = 0; dy < r; ++dy) {
        for (int dx = 0; dx < r; ++dx) {
            // Distance from the pixel's centre to the arc's centre. On the diagonal, step 0 gives
            // 7.8 and step 1 gives 6.4, both beyond 6 and so key; step 2 gives 4.9, above 4.8 and
            // so outline; step 3 gives 3.5 and keeps what was painted.
            const double fx = r - (dx + 0.5);
            const double fy = r - (dy + 0.5);
            const double d = std::sqrt(fx * fx + fy * fy);
            // dx and dy count inwards from the chosen corner, so the same arc is mirrored for the
            // right and bottom sides.
            const int x = cornerX == 0 ? dx : image.width() - 1 - dx;
            const int y = cornerY == 0 ? dy : image.height() - 1 - dy;
            if (d > r)
                image.setPixelColor(x, y, kKey);
            else if (d > r - 1.2)
                image.setPixelColor(x, y, kOutline);
        }
    }
}

// ---------------------------------------------------------------- words of art.txt

// "x,y,w,h" after "name=".
bool ParseRect(const QString& word, const QString& name, QRect* rect)
{
    // The equals sign is part of the match, so a name that merely begins another word's name does
    // not match it.
    if (!word.startsWith(name + "="))
        return false;
    const QStringList parts = word.mid(name.size() + 1).split(',');
    if (parts.size() != 4)
        return false;
    // Collected first and stored at the end, so *rect changes only when all four numbers are
    // valid. Their range is not checked: zero and negative values pass.
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].toInt(&ok);
        if (!ok)
            return false;
    }
    *rect = QRect(v[0], v[1], v[2], v[3]);
    return true;
}

std::vector<QRect> RectsNamed(const QStringList& words, const QString& name)
{
    // Keeps the order of the words. A word with this name but bad numbers is passed over like a
    // word with another name, and no error is raised.
    std::vector<QRect> rects;
    for (const QString& word : words) {
        QRect r;
        if (ParseRect(word, name, &r))
            rects.push_back(r);
    }
    return rects;
}

// ---------------------------------------------------------------- skin pieces

void Recess(QPainter& p, const QRect& r, const QColor& fill)
{
    // Dark top and left edges with light bottom and right ones make the area look sunk. QRect's
    // right() and bottom() are the last column and row inside it (left 10, width 20 gives 29), so
    // the edges stay within r.
    p.fillRect(r, fill);
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), kBevel);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), kBevel);
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), kPlateLight);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), kPlateLight);
}

void Caption(QPainter& p, const QPointF& at, const QString& text)
{
    // The point is the left end of the text's baseline, not its top corner, so a caption needs
    // room above it.
    p.setFont(FontOf(g_condensed, 9, true));
    p.setPen(kCaption);
    p.drawText(at, text);
}

// The strip's rows, shared by the top strip and the top of the right panel.
QColor StripRow(int y)
{
    // Rows 0 to 15 run from the top colour to the bottom one. SkinTop and SkinRight must both take
    // their rows from here, or a step would show where the two pieces meet.
    return Mix(kStripTop, kStripBottom, y / 15.0);
}

QImage SkinLeft(int w, int h)
{
    // No rounding here: the window's left corners belong to SkinTop and SkinBottom.
    QImage image = Blank(w, h, kBody);
    QPainter p(&image);
    p.fillRect(0, 0, 1, h, kOutline);
    p.fillRect(1, 0, 1, h, kBodyLight);
    p.fillRect(w - 2, 0, 2, h, kBevel);
    return image;
}

QImage SkinTop(int w, int h)
{
    QImage image = Blank(w, h, kStripTop);
    QPainter p(&image);
    for (int y = 0; y < h; ++y)
        p.fillRect(0, y, w, 1, StripRow(y));
    p.fillRect(0, 0, 1, h, kOutline);
    // The corner comes last because it has to replace the outline column just painted at x 0.
    // RoundCorner writes into the image directly, so the painter is finished first.
    p.end();
    RoundCorner(image, 0, 0);
    return image;
}

// The right panel: the strip's end with the window buttons, the clock's well, the side panels'
// well, the camera pad around the move buttons.
QImage SkinRight(int w, int h, const QStringList& words)
{
    QImage image = Blank(w, h, kBody);
    QPainter p(&image);
    // Continues the top strip row for row; the panel's own body begins below row 17.
    for (int y = 0; y < 16 && y < h; ++y)
        p.fillRect(0, y, w, 1, StripRow(y));
    p.fillRect(0, 16, w, 1, kBevel);
    p.fillRect(0, 17, w, 1, kBodyLight);
    // Starts at row 16, so the strip above runs on unbroken from SkinTop.
    p.fillRect(0, 16, 2, h - 16, kBevel);
    p.fillRect(w - 2, 0, 1, h, kBodyLight);
    p.fillRect(w - 1, 0, 1, h, kOutline);
    for (const QRect& clock : RectsNamed(words, "clock")) {
        // Four fills from the outside in, each leaving a rim of the one before: a light line at
        // the right and bottom, a bevel line at the top and left, then a dark border two pixels
        // wide around the clock's rectangle. Their order matters.
        p.fillRect(clock.adjusted(-3, -3, 3, 3), kBodyLight);
        p.fillRect(clock.adjusted(-3, -3, 2, 2), kBevel);
        p.fillRect(clock.adjusted(-2, -2, 2, 2), kWellEdge);
        p.fillRect(clock, kWellBottom);
    }
    // Grown by two pixels so that Recess draws its edges outside the panel's rectangle, with one
    // pixel of ground between.
    for (const QRect& panel : RectsNamed(words, "panel"))
        Recess(p, panel.adjusted(-2, -2, 2, 2), kPanel);
    for (const QRect& pad : RectsNamed(words, "pad")) {
        Prepare(p);
        QPainterPath path;
        // The half-pixel inset puts a one-pixel pen on the middle of the pixels: a pad at left 10
        // gets its line at 10.5, which fills column 10 instead of blurring over two.
        path.addRoundedRect(QRectF(pad).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        p.fillPath(path, kPlate);
        p.setPen(QPen(kBevel, 1));
        p.drawPath(path);
        p.setPen(QPen(kPlateLight, 1));
        p.drawPath(path.translated(0.5, 1));
        Caption(p, QPointF(pad.left() + 8, pad.top() + 12), "PTZ");
    }
    for (const QRect& ring : RectsNamed(words, "ring")) {
        // centre x, y and radii as x, y, w, h
        Prepare(p);
        // The word's width and height are radii here: "ring=100,80,30,20" gives an oval from 70,60
        // that is 60 wide and 40 high.
        const QRectF oval(ring.x() - ring.width(), ring.y() - ring.height(), 2.0 * ring.width(), 2.0 * ring.height());
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kPlateLight, 3));
        // The light oval one row lower goes first, so that the bevel one covers all but its lower
        // rim and the ring looks raised.
        p.drawEllipse(oval.translated(0, 1));
        p.setPen(QPen(kBevel, 3));
        p.drawEllipse(oval);
    }
    p.end();
    RoundCorner(image, 1, 0);
    return image;
}

// The right panel's lowest row, stretched over the rows the larger windows add.
QImage SkinRightFill(int w, int h)
{
    // These columns must equal those of SkinRight below its strip, or the joint shows when this
    // piece is stretched down.
    QImage image = Blank(w, h, kBody);
    QPainter p(&image);
    p.fillRect(0, 0, 2, h, kBevel);
    p.fillRect(w - 2, 0, 1, h, kBodyLight);
    p.fillRect(w - 1, 0, 1, h, kOutline);
    return image;
}

// The bottom bar's rows: the video's lower edge, the body, the window's outer edge.
void BottomRows(QPainter& p, int w, int h)
{
    // Used by SkinBottom and SkinBottomFill, so that the bar's edges run through both without a
    // break. SkinCorner draws its own lower rows in the same colours.
    p.fillRect(0, 0, w, 2, kBevel);
    p.fillRect(0, 2, w, 1, kBodyLight);
    p.fillRect(0, h - 2, w, 1, kBevel);
    p.fillRect(0, h - 1, w, 1, kOutline);
}

QImage SkinBottom(int w, int h, const QStringList& words)
{
    QImage image = Blank(w, h, kBody);
    QPainter p(&image);
    BottomRows(p, w, h);
    p.fillRect(0, 0, 1, h, kOutline);
    // From row 2 to row h - 2: it leaves the bevel rows at the top and the outline row at the
    // bottom whole.
    p.fillRect(1, 2, 1, h - 3, kBodyLight);
    for (const QRect& plate : RectsNamed(words, "plate"))
        Recess(p, plate, kPlate);
    Prepare(p);
    for (const QString& word : words) {
        // caption=x,y,text
        if (!word.startsWith("caption="))
            continue;
        // Needs exactly three parts, so a caption's text can hold no comma, and no space either,
        // since Draw's words were split at spaces. A word with another count is skipped; a
        // coordinate that is no number counts as 0.
        const QStringList parts = word.mid(8).split(',');
        if (parts.size() == 3)
            Caption(p, QPointF(parts[0].toInt(), parts[1].toInt()), parts[2]);
    }
    p.end();
    RoundCorner(image, 0, 1);
    return image;
}

QImage SkinBottomFill(int w, int h)
{
    // All columns are alike, with no left edge and no corner, so the piece can be widened without
    // a visible change.
    QImage image = Blank(w, h, kBody);
    QPainter p(&image);
    BottomRows(p, w, h);
    return image;
}

QImage SkinCorner(int w, int h, const QStringList& words)
{
    QImage image = Blank(w, h, kBody);
    QPainter p(&image);
    p.fillRect(0, 0, 2, 2, kBevel); // where the video's lower right corner meets the panel
    p.fillRect(0, h - 2, w, 1, kBevel);
    p.fillRect(0, h - 1, w, 1, kOutline);
    // Stops above the two lowest rows, while the outline column after it takes the full height.
    p.fillRect(w - 2, 0, 1, h - 2, kBodyLight);
    p.fillRect(w - 1, 0, 1, h, kOutline);
    for (const QRect& plate : RectsNamed(words, "plate"))
        Recess(p, plate, kPlate);
    p.end();
    RoundCorner(image, 1, 1);
    return image;
}

QImage SkinClock(int w, int h)
{
    QImage image = Blank(w, h, kWellBottom);
    QPainter p(&image);
    // The last row is h - 1, where the share reaches 1. The max avoids a division by zero in a
    // picture one row high.
    for (int y = 0; y < h; ++y)
        p.fillRect(0, y, w, 1, Mix(kWellTop, kWellBottom, static_cast<double>(y) / std::max(1, h - 1)));
    p.setPen(kWellEdge);
    // A pen one pixel wide adds a column and a row to the rectangle, so w - 1 by h - 1 covers the
    // picture to its last pixel.
    p.drawRect(0, 0, w - 1, h - 1);
    return image;
}

QImage SkinDialog(int w, int h)
{
    // Splash draws on this same ground, and Face takes the middle of these two colours for buttons
    // marked "on-dialog".
    QImage image = Blank(w, h, kSlateTop);
    QPainter p(&image);
    for (int y = 0; y < h; ++y)
        p.fillRect(0, y, w, 1, Mix(kSlateTop, kSlateBottom, static_cast<double>(y) / std::max(1, h - 1)));
    return image;
}

// A list header's strip (also the scroll bar's cap beside it): the face's own gradient.
QImage SkinHeader(int w, int h)
{
    QImage image = Blank(w, h, kBody);
    QPainter p(&image);
    // Borrowed from the buttons' normal look, so that a header changes with them.
    const TLook look = LookOf(EState::Normal);
    for (int y = 0; y < h; ++y)
        p.fillRect(0, y, w, 1, Mix(look.top, look.bottom, static_cast<double>(y) / std::max(1, h - 1)));
    p.fillRect(0, h - 1, w, 1, kBevel);
    return image;
}

// A scroll bar's track, one line of it: sunk, dark on the lit edge's far side.
QImage SkinGroove(int w, int h)
{
    QImage image = Blank(w, h, kPlate);
    QPainter p(&image);
    // A picture one column wide is a slice of a horizontal track, with its edges at the top and
    // bottom. Any other width is taken for a vertical track, with its edges left and right: 1 by
    // 16 is the first kind, 16 by 1 the second.
    if (w == 1) {
        p.fillRect(0, 0, 1, 1, kBevel);
        p.fillRect(0, h - 1, 1, 1, kPlateLight);
    } else {
        p.fillRect(0, 0, 1, h, kBevel);
        p.fillRect(w - 1, 0, 1, h, kPlateLight);
    }
    return image;
}

QImage SkinFramedPanel(int w, int h)
{
    QImage image = Blank(w, h, kPanel);
    QPainter p(&image);
    p.setPen(kOutline);
    p.drawRect(0, 0, w - 1, h - 1);
    return image;
}

// ---------------------------------------------------------------- glyphs

struct TGlyphContext
{
    // Face's own painter, with antialiasing already on. Pen and brush are whatever was set last,
    // so a glyph has to set those it uses.
    QPainter& p;
    QRectF box; // where the glyph goes, already shifted for a pressed look
    QColor colour;
    QColor hole; // the face's own colour, for holes cut into a glyph
    EState state;
    QStringList args; // words after the glyph's name
};

double Stroke(const QRectF& box)
{
    // A ninth of the shorter side, so lines grow with the button: 27 pixels give 3. Below about 12
    // pixels it stays at 1.3, so that lines do not fade out.
    return std::max(1.3, std::min(box.width(), box.height()) / 9.0);
}

QRectF Square(const QRectF& box)
{
    // The largest square in the middle of the box: a box 40 by 20 at 0,0 gives a square of 20 at
    // 10,0. Glyphs drawn in it keep their proportions on wide buttons.
    const double s = std::min(box.width(), box.height());
    return QRectF(box.center().x() - s / 2, box.center().y() - s / 2, s, s);
}

void Triangle(QPainter& p, const QRectF& b, int direction, const QColor& colour)
{
    // direction: 0 left, 1 right, 2 up, 3 down
    QPolygonF t;
    const double l = b.left(), r = b.right(), tp = b.top(), bt = b.bottom(), cx = b.center().x(), cy = b.center().y();
    switch (direction) {
    case 0:
        t << QPointF(l, cy) << QPointF(r, tp) << QPointF(r, bt);
        break;
    case 1:
        t << QPointF(r, cy) << QPointF(l, tp) << QPointF(l, bt);
        break;
    case 2:
        t << QPointF(cx, tp) << QPointF(l, bt) << QPointF(r, bt);
        break;
    default:
        t << QPointF(cx, bt) << QPointF(l, tp) << QPointF(r, tp);
        break;
    }
    // The painter is left without a pen and with this brush, so a caller that draws lines
    // afterwards must set its pen again.
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawPolygon(t);
}

void GlyphArrow(TGlyphContext& g, int direction)
{
    const QRectF& b = g.box;
    const bool across = direction >= 2;
    // The base is twice the depth and as long as the box allows. A box 20 wide and 8 high gives an
    // upward arrow 16 by 8, but a left one 4 wide and 8 high.
    const double len = across ? std::min(b.width(), b.height() * 2.0) : std::min(b.height(), b.width() * 2.0);
    const double depth = len / 2;
    QRectF t = across ? QRectF(0, 0, len, depth) : QRectF(0, 0, depth, len);
    t.moveCenter(b.center());
    Triangle(g.p, t, direction, g.colour);
}

void GlyphText(TGlyphContext& g)
{
    // Draw's words came from a split at spaces that drops empty parts, so several spaces in
    // art.txt become one here.
    const QString text = g.args.join(' ');
    CentredText(g.p, g.box, text, FittedFont(text, g.box, 11), g.colour);
}

void CameraBody(QPainter& p, const QRectF& s, const QColor& colour, const QColor& hole)
{
    const QRectF body(s.left() + s.width() * 0.06, s.top() + s.height() * 0.28, s.width() * 0.88, s.height() * 0.58);
    QPainterPath path;
    path.addRoundedRect(body, s.width() * 0.1, s.width() * 0.1);
    path.addRect(QRectF(s.left() + s.width() * 0.3, s.top() + s.height() * 0.14, s.width() * 0.4, s.height() * 0.2));
    // The viewfinder overlaps the body. Under the default odd-even rule the overlap would be left
    // out as a hole; winding fill and simplified() join the two into one outline.
    path.setFillRule(Qt::WindingFill);
    p.fillPath(path.simplified(), colour);
    const QPointF c = body.center();
    p.setPen(Qt::NoPen);
    // A disc in the face's colour and a smaller one in the glyph's leave a ring between them,
    // which reads as the lens.
    p.setBrush(hole);
    p.drawEllipse(c, s.width() * 0.21, s.width() * 0.21);
    p.setBrush(colour);
    p.drawEllipse(c, s.width() * 0.12, s.width() * 0.12);
}

void GlyphCamera(TGlyphContext& g)
{
    CameraBody(g.p, Square(g.box), g.colour, g.hole);
}

void GlyphRecord(TGlyphContext& g)
{
    const QRectF s = Square(g.box).adjusted(2, 2, -2, -2);
    g.p.setPen(QPen(g.colour, Stroke(s) * 0.9));
    g.p.setBrush(Qt::NoBrush);
    g.p.drawEllipse(s);
    g.p.setPen(Qt::NoPen);
    // The dot is red in every state but disabled, where a red one would make the button look
    // usable.
    g.p.setBrush(g.state == EState::Disabled ? g.colour : kRed);
    g.p.drawEllipse(s.center(), s.width() * 0.26, s.width() * 0.26);
}

void GlyphAlarm(TGlyphContext& g)
{
    const QRectF s = Square(g.box);
    // The bell ends at 74% of the height, which leaves room for the clapper, a disc that reaches
    // down to 88%.
    const double cx = s.center().x(), w = s.width(), top = s.top() + s.height() * 0.12,
                 bottom = s.top() + s.height() * 0.74;
    QPainterPath bell;
    bell.moveTo(cx - 0.3 * w, bottom);
    bell.cubicTo(cx - 0.18 * w, bottom - 0.14 * w, cx - 0.26 * w, top, cx, top);
    bell.cubicTo(cx + 0.26 * w, top, cx + 0.18 * w, bottom - 0.14 * w, cx + 0.3 * w, bottom);
    bell.closeSubpath();
    g.p.fillPath(bell, g.colour);
    g.p.setPen(Qt::NoPen);
    g.p.setBrush(g.colour);
    g.p.drawEllipse(QPointF(cx, bottom + 0.07 * w), 0.07 * w, 0.07 * w);
    // motion waves on both sides
    g.p.setBrush(Qt::NoBrush);
    g.p.setPen(QPen(g.colour, Stroke(s) * 0.6, Qt::SolidLine, Qt::RoundCap));
    for (int side : {-1, 1}) {
        const QRectF arc(cx - 0.46 * w, top + 0.05 * w, 0.92 * w, 0.6 * w);
        // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. The left
        // wave runs from 150 to 210 degrees, the right one from -30 to 30.
        g.p.drawArc(arc, side < 0 ? 150 * 16 : -30 * 16, 60 * 16);
    }
}

void GlyphGear(TGlyphContext& g)
{
    const QRectF s = Square(g.box);
    const QPointF c = s.center();
    const double r = s.width() * 0.3;
    g.p.setPen(QPen(g.colour, s.width() * 0.16, Qt::SolidLine, Qt::FlatCap));
    for (int i = 0; i < 8; ++i) {
        const double a = i * M_PI / 4;
        // A tooth starts at 24% of the width, inside the disc of 30% that is painted after it, so
        // no gap shows between them.
        g.p.drawLine(c + QPointF(std::cos(a), std::sin(a)) * r * 0.8, c + QPointF(std::cos(a), std::sin(a)) * s.width() * 0.46);
    }
    g.p.setPen(Qt::NoPen);
    g.p.setBrush(g.colour);
    g.p.drawEllipse(c, r, r);
    g.p.setBrush(g.hole);
    g.p.drawEllipse(c, r * 0.42, r * 0.42);
}

void GlyphHome(TGlyphContext& g)
{
    const QRectF s = Square(g.box);
    g.p.setPen(QPen(g.colour, Stroke(s)));
    g.p.setBrush(Qt::NoBrush);
    g.p.drawEllipse(s.adjusted(1, 1, -1, -1));
    g.p.setPen(Qt::NoPen);
    g.p.setBrush(g.colour);
    g.p.drawEllipse(s.center(), s.width() * 0.16, s.width() * 0.16);
}

void GlyphHelp(TGlyphContext& g)
{
    // Not fitted to the box: the mark is about as high as a capital, which is less than the font's
    // pixel size, so the size may exceed the box.
    CentredText(g.p, g.box, "?", FontOf(g_sans, g.box.height() + 2, true), g.colour);
}

void GlyphBackup(TGlyphContext& g)
{
    const QRectF& b = g.box;
    const double w = b.width() / 2;
    for (int i = 0; i < 2; ++i) {
        const QRectF half(b.left() + i * w, b.top(), w, b.height());
        const double cx = half.center().x();
        // Set anew for each half, because Triangle leaves the painter without a pen.
        g.p.setPen(QPen(g.colour, Stroke(b) * 1.1, Qt::SolidLine, Qt::FlatCap));
        // The shaft ends 3 pixels short on the side of its arrow head, so that it does not stick
        // out through the tip. The left arrow points up, the right one down.
        g.p.drawLine(QPointF(cx, half.top() + (i == 0 ? 3 : 0)), QPointF(cx, half.bottom() - (i == 0 ? 0 : 3)));
        const QRectF head(cx - w * 0.42, i == 0 ? half.top() : half.bottom() - w * 0.45, w * 0.84, w * 0.45);
        Triangle(g.p, head, i == 0 ? 2 : 3, g.colour);
    }
}

void GlyphPage(TGlyphContext& g, bool next)
{
    const QRectF s = Square(g.box).adjusted(1, 1, -1, -1);
    // The bar stands on the side the triangle points to, and the triangle takes the rest less a
    // gap of one pixel: in a square of 20 the bar is 3.2 wide and the triangle 15.8.
    const double bar = std::max(2.0, s.width() * 0.16);
    const QRectF barRect(next ? s.right() - bar : s.left(), s.top(), bar, s.height());
    g.p.fillRect(barRect, g.colour);
    const QRectF t = next ? QRectF(s.left(), s.top(), s.width() - bar - 1, s.height())
                          : QRectF(s.left() + bar + 1, s.top(), s.width() - bar - 1, s.height());
    Triangle(g.p, t, next ? 1 : 0, g.colour);
}

void GlyphSnapshot(TGlyphContext& g)
{
    // The camera of GlyphCamera, one pixel larger on each side.
    CameraBody(g.p, Square(g.box).adjusted(-1, -1, 1, 1), g.colour, g.hole);
}

void GlyphAbout(TGlyphContext& g)
{
    const QRectF& b = g.box;
    // The name takes the upper 62% of the box and the small line the rest. The name has its own
    // accent colours, and falls back to the glyph's grey when the button is disabled.
    const QRectF name(b.left(), b.top(), b.width(), b.height() * 0.62);
    CentredText(g.p, name, "Halcyonwatch", FittedFont("Halcyonwatch", name.adjusted(2, 0, -2, 0), 16),
                g.state == EState::Disabled ? g.colour : (g.state == EState::Hover ? kAccentDeep : kAccent));
    const QRectF line(b.left(), b.top() + b.height() * 0.62, b.width(), b.height() * 0.38);
    CentredText(g.p, line, "About", FontOf(g_sans, 10, false), g.colour);
}

void GlyphLog(TGlyphContext& g)
{
    const QRectF s = g.box;
    g.p.setPen(QPen(g.colour, 1.4, Qt::SolidLine, Qt::FlatCap));
    for (int i = 0; i < 3; ++i) {
        // Three rows evenly spread with 1.5 pixels kept at both ends: a box 13 high puts them at
        // 1.5, 6.5 and 11.5.
        const double y = s.top() + 1.5 + i * (s.height() - 3) / 2;
        g.p.drawLine(QPointF(s.left() + 1, y), QPointF(s.left() + 2.5, y));
        g.p.drawLine(QPointF(s.left() + 4, y), QPointF(s.right(), y));
    }
}

void GlyphCapture(TGlyphContext& g)
{
    const QRectF s = g.box;
    for (int i = 0; i < 2; ++i) {
        // Two lines with a knob on each, the upper at 30% and the lower at 70% of the width, like
        // a pair of sliders.
        const double y = s.top() + s.height() * (i == 0 ? 0.28 : 0.72);
        g.p.setPen(QPen(g.colour, 1.2));
        g.p.drawLine(QPointF(s.left(), y), QPointF(s.right(), y));
        const double kx = s.left() + s.width() * (i == 0 ? 0.3 : 0.7);
        g.p.fillRect(QRectF(kx - 1.5, y - 2.5, 3, 5), g.colour);
    }
}

void GlyphMini(TGlyphContext& g)
{
    const QRectF s = g.box;
    g.p.setPen(QPen(g.colour, 1));
    g.p.setBrush(Qt::NoBrush);
    g.p.drawRect(s.adjusted(0.5, 0.5, -0.5, -0.5));
    // The filled quarter at the lower right stands for the small window inside the large frame.
    g.p.fillRect(QRectF(s.center().x(), s.center().y(), s.width() / 2, s.height() / 2), g.colour);
}

void GlyphMinimise(TGlyphContext& g)
{
    const QRectF s = g.box;
    g.p.fillRect(QRectF(s.left() + 1, s.bottom() - 2, s.width() - 2, 2), g.colour);
}

void GlyphVideoOnly(TGlyphContext& g)
{
    const QRectF s = g.box.adjusted(0.5, 0.5, -0.5, -0.5);
    // Each arm is 38% of the width, so on a square box 24% of a side stays open between two
    // corners.
    const double k = s.width() * 0.38;
    g.p.setPen(QPen(g.colour, 1.4, Qt::SolidLine, Qt::SquareCap));
    for (int cx = 0; cx < 2; ++cx) {
        for (int cy = 0; cy < 2; ++cy) {
            const QPointF c(cx == 0 ? s.left() : s.right(), cy == 0 ? s.top() : s.bottom());
            g.p.drawLine(c, c + QPointF(cx == 0 ? k : -k, 0));
            g.p.drawLine(c, c + QPointF(0, cy == 0 ? k : -k));
        }
    }
}

void GlyphTray(TGlyphContext& g)
{
    const QRectF s = g.box;
    g.p.setPen(QPen(g.colour, 1.4, Qt::SolidLine, Qt::SquareCap));
    g.p.drawLine(QPointF(s.left(), s.bottom() - 3), QPointF(s.left(), s.bottom()));
    g.p.drawLine(QPointF(s.left(), s.bottom()), QPointF(s.right(), s.bottom()));
    g.p.drawLine(QPointF(s.right(), s.bottom()), QPointF(s.right(), s.bottom() - 3));
    g.p.drawLine(QPointF(s.center().x(), s.top()), QPointF(s.center().x(), s.bottom() - 4));
    // The head ends 2 pixels above the tray's floor. It is drawn last because Triangle drops the
    // pen the lines need.
    Triangle(g.p, QRectF(s.center().x() - 3, s.bottom() - 5.5, 6, 3.5), 3, g.colour);
}

void GlyphFolder(TGlyphContext& g)
{
    const QRectF s = Square(g.box).adjusted(0, 2, 0, -2);
    QPainterPath path;
    // The step down from 15% to 30% of the height forms the folder's tab; the line cut in below it
    // uses the face's colour.
    path.moveTo(s.left(), s.top() + s.height() * 0.15);
    path.lineTo(s.left() + s.width() * 0.38, s.top() + s.height() * 0.15);
    path.lineTo(s.left() + s.width() * 0.48, s.top() + s.height() * 0.3);
    path.lineTo(s.right(), s.top() + s.height() * 0.3);
    path.lineTo(s.right(), s.bottom());
    path.lineTo(s.left(), s.bottom());
    path.closeSubpath();
    g.p.fillPath(path, g.colour);
    g.p.fillRect(QRectF(s.left() + 2, s.top() + s.height() * 0.42, s.width() - 4, 1.5), g.hole);
}

void Speaker(TGlyphContext& g, const QRectF& s)
{
    QPolygonF cone;
    // The cone keeps to the left 46% of the square, leaving the right for the waves of
    // GlyphSpeaker or the cross of GlyphMuted. Both set their pen after this call, which removes
    // it.
    cone << QPointF(s.left(), s.top() + s.height() * 0.36) << QPointF(s.left() + s.width() * 0.2, s.top() + s.height() * 0.36)
         << QPointF(s.left() + s.width() * 0.46, s.top() + s.height() * 0.12)
         << QPointF(s.left() + s.width() * 0.46, s.top() + s.height() * 0.88)
         << QPointF(s.left() + s.width() * 0.2, s.top() + s.height() * 0.64) << QPointF(s.left(), s.top() + s.height() * 0.64);
    g.p.setPen(Qt::NoPen);
    g.p.setBrush(g.colour);
    g.p.drawPolygon(cone);
}

void GlyphSpeaker(TGlyphContext& g)
{
    const QRectF s = Square(g.box).adjusted(1, 1, -1, -1);
    Speaker(g, s);
    g.p.setBrush(Qt::NoBrush);
    g.p.setPen(QPen(g.colour, Stroke(s) * 0.8, Qt::SolidLine, Qt::RoundCap));
    // The waves are quarter circles around the middle of the cone's wide end. The outer one
    // reaches 46% + 52% = 98% of the width and so stays inside the square.
    for (double k : {0.3, 0.52}) {
        const QRectF arc(s.left() + s.width() * 0.46 - s.width() * k, s.center().y() - s.height() * k,
                         2 * s.width() * k, 2 * s.height() * k);
        g.p.drawArc(arc, -45 * 16, 90 * 16);
    }
}

void GlyphMuted(TGlyphContext& g)
{
    const QRectF s = Square(g.box).adjusted(1, 1, -1, -1);
    Speaker(g, s);
    // The cross lies between 58% and 96% of the width, clear of the cone.
    const QRectF x(s.left() + s.width() * 0.58, s.top() + s.height() * 0.3, s.width() * 0.38, s.height() * 0.4);
    g.p.setPen(QPen(g.state == EState::Disabled ? g.colour : kRed, Stroke(s) * 1.1, Qt::SolidLine, Qt::RoundCap));
    g.p.drawLine(x.topLeft(), x.bottomRight());
    g.p.drawLine(x.topRight(), x.bottomLeft());
}

void GlyphExit(TGlyphContext& g)
{
    const QRectF s = Square(g.box).adjusted(3, 3, -3, -3);
    // Red takes the place of the look's glyph colour, brighter under the pointer; a disabled
    // button keeps the plain grey.
    const QColor c = g.state == EState::Disabled ? g.colour : (g.state == EState::Hover ? QColor(210, 36, 30) : kRed);
    g.p.setPen(QPen(c, Stroke(s) * 1.1, Qt::SolidLine, Qt::RoundCap));
    g.p.setBrush(Qt::NoBrush);
    g.p.drawArc(s, 120 * 16, -300 * 16);
    g.p.drawLine(QPointF(s.center().x(), s.top() - 1), QPointF(s.center().x(), s.center().y()));
}

void GlyphSign(TGlyphContext& g, bool plus)
{
    const QRectF s = Square(g.box);
    const double a = s.width() * 0.5;
    g.p.setPen(QPen(g.colour, 1.6, Qt::SolidLine, Qt::FlatCap));
    g.p.drawLine(QPointF(s.center().x() - a, s.center().y()), QPointF(s.center().x() + a, s.center().y()));
    if (plus)
        g.p.drawLine(QPointF(s.center().x(), s.center().y() - a), QPointF(s.center().x(), s.center().y() + a));
}

// "CxR" (a cell grid), "CxR+S" (a big cell spanning SxS at the top left), "pip" (a picture with its inset).
bool GlyphLayout(TGlyphContext& g)
{
    // A missing word gives an empty string, which the pattern below refuses, so Face reports bad
    // arguments instead of drawing an empty button.
    const QString layout = g.args.value(0);
    const QRectF& b = g.box;
    // Whole-pixel sizes and a whole-pixel origin keep the gaps between the cells sharp; 1.3 gives
    // the cells the shape of a picture.
    const double h = std::floor(b.height());
    const double w = std::floor(h * 1.3);
    const QRectF d(std::round(b.center().x() - w / 2), std::round(b.center().y() - h / 2), w, h);
    // Covers columns c0 up to but not including c1, and rows likewise. Neighbours round the same
    // edge, so they neither overlap nor drift: width 26 in 3 columns has edges 0, 9, 17 and 26,
    // and with one pixel left as a gap the cells are 8, 7 and 8 wide.
    auto cell = [&](int c0, int r0, int c1, int r1, int cols, int rows) {
        const double x0 = d.left() + std::round(c0 * w / cols), x1 = d.left() + std::round(c1 * w / cols);
        const double y0 = d.top() + std::round(r0 * h / rows), y1 = d.top() + std::round(r1 * h / rows);
        g.p.fillRect(QRectF(x0, y0, x1 - x0 - 1, y1 - y0 - 1), g.colour);
    };
    if (layout == "pip") {
        cell(0, 0, 1, 1, 1, 1);
        const QRectF inset(d.right() - w * 0.42, d.bottom() - h * 0.46, w * 0.38, h * 0.38);
        // A rim of one pixel in the face's colour sets the inset off from the picture behind it.
        g.p.fillRect(inset.adjusted(-1, -1, 1, 1), g.hole);
        g.p.fillRect(inset, g.colour.lighter(160));
        return true;
    }
    // Each number is a single digit, so a grid has at most 9 columns and 9 rows; "10x2" is
    // refused.
    static const QRegularExpression kGrid("^(\\d)x(\\d)(?:\\+(\\d))?$");
    const auto m = kGrid.match(layout);
    if (!m.hasMatch())
        return false;
    const int cols = m.captured(1).toInt(), rows = m.captured(2).toInt();
    const int big = m.captured(3).isEmpty() ? 0 : m.captured(3).toInt();
    // "3x3+2" passes and gives one big cell and 5 small ones; "2x2+3" fails, as its big cell would
    // not fit the grid. Zero columns or rows are refused too, before anything divides by them.
    if (cols < 1 || rows < 1 || big > std::min(cols, rows))
        return false;
    if (big > 0)
        cell(0, 0, big, big, cols, rows);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            // The big cell already covers this place; a small one here would cut gaps into it.
            if (c < big && r < big)
                continue;
            cell(c, r, c + 1, r + 1, cols, rows);
        }
    }
    return true;
}

// The ridges of a scroll bar's thumb, across its long side.
void GlyphGrip(TGlyphContext& g)
{
    const QRectF& b = g.box;
    const bool tall = b.height() > b.width();
    g.p.setPen(QPen(g.colour, 1, Qt::SolidLine, Qt::FlatCap));
    for (int i = -1; i <= 1; ++i) {
        // Three ridges 3 pixels apart around the centre. Rounding and adding a half puts each on
        // one row or column of pixels.
        const QPointF c = b.center() + (tall ? QPointF(0, i * 3.0) : QPointF(i * 3.0, 0));
        const double half = (tall ? b.width() : b.height()) * 0.3;
        if (tall)
            g.p.drawLine(QPointF(c.x() - half, std::round(c.y()) + 0.5), QPointF(c.x() + half, std::round(c.y()) + 0.5));
        else
            g.p.drawLine(QPointF(std::round(c.x()) + 0.5, c.y() - half), QPointF(std::round(c.x()) + 0.5, c.y() + half));
    }
}

using GlyphFn = std::function<bool(TGlyphContext&)>;

// Wraps a drawing function that cannot fail, so that the table holds one type. GlyphLayout goes in
// unwrapped, because it can refuse its argument.
template <typename F>
GlyphFn Always(F f)
{
    return [f](TGlyphContext& g) {
        f(g);
        return true;
    };
}

const std::map<QString, GlyphFn>& Glyphs()
{
    // A new glyph needs an entry here. It needs one in GroundOf as well when its button does not
    // lie on the panel body, and one in LabelledGlyph when it carries a label.
    static const std::map<QString, GlyphFn> kGlyphs = {
        {"text", Always(GlyphText)},
        {"camera", Always(GlyphCamera)},
        {"record", Always(GlyphRecord)},
        {"alarm", Always(GlyphAlarm)},
        {"system", Always(GlyphGear)},
        {"left", Always([](TGlyphContext& g) { GlyphArrow(g, 0); })},
        {"right", Always([](TGlyphContext& g) { GlyphArrow(g, 1); })},
        {"up", Always([](TGlyphContext& g) { GlyphArrow(g, 2); })},
        {"down", Always([](TGlyphContext& g) { GlyphArrow(g, 3); })},
        {"home", Always(GlyphHome)},
        {"help", Always(GlyphHelp)},
        {"backup", Always(GlyphBackup)},
        {"layout", GlyphLayout},
        {"previous", Always([](TGlyphContext& g) { GlyphPage(g, false); })},
        {"next", Always([](TGlyphContext& g) { GlyphPage(g, true); })},
        {"snapshot", Always(GlyphSnapshot)},
        {"about", Always(GlyphAbout)},
        {"log", Always(GlyphLog)},
        {"capture", Always(GlyphCapture)},
        {"mini", Always(GlyphMini)},
        {"minimise", Always(GlyphMinimise)},
        {"videoonly", Always(GlyphVideoOnly)},
        {"tray", Always(GlyphTray)},
        {"folder", Always(GlyphFolder)},
        {"speaker", Always(GlyphSpeaker)},
        {"muted", Always(GlyphMuted)},
        {"exit", Always(GlyphExit)},
        {"minus", Always([](TGlyphContext& g) { GlyphSign(g, false); })},
        {"plus", Always([](TGlyphContext& g) { GlyphSign(g, true); })},
        {"grip", Always(GlyphGrip)},
    };
    return kGlyphs;
}

// What lies around a face's rounded corners: the strip for the window buttons, the plate for the
// layout and page buttons, the side panels' ground for theirs, else the panel body.
QColor GroundOf(const QString& glyph)
{
    // The colour must match the skin at the button's place, because the face's corners have no
    // transparency and a wrong ground shows as four specks.
    static const std::set<QString> kStrip = {"mini", "minimise", "videoonly", "tray"};
    static const std::set<QString> kPlated = {"layout", "previous", "next", "snapshot"};
    static const std::set<QString> kPanelled = {"minus", "plus"};
    // The strip is a gradient but a button has one ground, so a row from its middle stands for
    // all.
    if (kStrip.count(glyph))
        return StripRow(7);
    if (kPlated.count(glyph))
        return kPlate;
    if (kPanelled.count(glyph))
        return kPanel;
    return kBody;
}

// A face with a label under its glyph: the settings buttons (glyph, then the label).
bool LabelledGlyph(const QString& glyph)
{
    // Face also gives these buttons a thinner margin, to make room for the label.
    return glyph == "camera" || glyph == "record" || glyph == "alarm" || glyph == "system";
}

void FaceShape(QPainter& p, const QRectF& r, const QColor& top, const QColor& bottom, const QColor& border)
{
    // A fifth of the shorter side, kept between 1.5 and 5: a button 20 by 16 gets 3.2, one of 40
    // by 40 gets 5.
    const double radius = std::clamp(std::min(r.width(), r.height()) / 5.0, 1.5, 5.0);
    QPainterPath path;
    path.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.fillPath(path, fill);
    p.setPen(QPen(border, 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// Paints from back to front: ground, face, edge line, label, glyph. The words are the glyph's
// name, its arguments or label, and perhaps the ground. On failure *error says why and *out is not
// touched.
bool Face(QImage* out, int w, int h, EState state, const QStringList& words, QString* error)
{
    const QString glyph = words.value(0);
    const auto it = Glyphs().find(glyph);
    if (it == Glyphs().end()) {
        *error = "unknown glyph " + glyph;
        return false;
    }
    // A last word "on-dialog" or "on-panel" names the ground: a settings dialog's, a side panel's.
    QStringList rest = words;
    QColor ground = GroundOf(glyph);
    // The word is taken off the list, or it would be drawn as part of the label.
    if (!rest.isEmpty() && rest.last() == "on-dialog") {
        ground = Mix(kSlateTop, kSlateBottom, 0.5);
        rest.removeLast();
    } else if (!rest.isEmpty() && rest.last() == "on-panel") {
        ground = kPanel;
        rest.removeLast();
    }
    QImage image = Blank(w, h, ground);
    QPainter p(&image);
    Prepare(p);
    const TLook look = LookOf(state);
    const QRectF r(0, 0, w, h);
    FaceShape(p, r, look.top, look.bottom, look.border);
    // A dark line under the top edge looks like a shadow, a light one like a shine. Disabled faces
    // get neither, nor do faces of 6 rows or fewer, where the line would take up too much.
    if (state == EState::Pressed && h > 6) {
        p.setPen(QPen(QColor(0, 0, 0, 40), 1));
        p.drawLine(QPointF(2, 1.5), QPointF(w - 2, 1.5));
    } else if (state != EState::Disabled && h > 6) {
        p.setPen(QPen(QColor(255, 255, 255, 150), 1));
        p.drawLine(QPointF(2, 1.5), QPointF(w - 2, 1.5));
    }
    // The margin is a sixth of the shorter side, or a tenth with a label, kept between 1.5 and 6:
    // a plain face of 24 by 18 gets 3.
    const double pad = std::clamp(std::min(w, h) / (LabelledGlyph(glyph) ? 10.0 : 6.0), 1.5, 6.0);
    QRectF box = r.adjusted(pad, pad, -pad, -pad).translated(look.shift);
    QStringList args = rest.mid(1);
    if (LabelledGlyph(glyph) && !args.isEmpty()) {
        // Takes back the side margins to within one pixel of the face's edges, since a label needs
        // width more than space around it.
        const QRectF label(box.left() - pad + 1, box.bottom() - 8, box.width() + 2 * pad - 2, 9);
        const QString text = args.join(' ');
        CentredText(p, label, text, FittedFont(text, label.adjusted(2, 0, -2, 0), 9), look.glyph);
        // The glyph gets what is left above the label. The words are cleared after this because
        // they have been drawn already.
        box.setBottom(label.top() - 1);
        args.clear();
    }
    // The hole's colour is the middle of the face's gradient, which is close to what lies behind a
    // centred glyph.
    TGlyphContext context{p, box, look.glyph, Mix(look.top, look.bottom, 0.5), state, args};
    if (!it->second(context)) {
        *error = "bad arguments for glyph " + glyph;
        return false;
    }
    p.end();
    *out = image;
    return true;
}

// ---------------------------------------------------------------- channel buttons

struct TChannelLook
{
    QColor top;
    QColor bottom;
    QColor border;
    QColor number;
};

bool ChannelLookOf(const QString& word, TChannelLook* look)
{
    // The normal row repeats the colours of LookOf's normal state by value, so a change there must
    // be made here too for the channel buttons to match the others.
    static const std::map<QString, TChannelLook> kLooks = {
        {"normal", {QColor(250, 251, 253), QColor(206, 212, 221), QColor(100, 108, 122), kGlyph}},
        {"recording", {QColor(226, 76, 70), kRed, QColor(120, 20, 18), Qt::white}},
        {"motion", {QColor(252, 204, 92), kAmber, QColor(150, 96, 10), QColor(40, 30, 10)}},
        {"scheduled", {QColor(86, 182, 118), kGreen, QColor(20, 90, 46), Qt::white}},
        {"disabled", {QColor(206, 210, 216), QColor(206, 210, 216), QColor(172, 177, 185), QColor(160, 165, 173)}},
    };
    const auto it = kLooks.find(word);
    if (it == kLooks.end())
        return false;
    *look = it->second;
    return true;
}

QImage ChannelButton(int w, int h, int channel, const TChannelLook& look)
{
    QImage image = Blank(w, h, kBody);
    QPainter p(&image);
    Prepare(p);
    FaceShape(p, QRectF(0, 0, w, h), look.top, look.bottom, look.border);
    const QString text = QString::number(channel);
    // A fixed size instead of a fitted one, so that one digit and two digits look alike across the
    // row of buttons.
    CentredText(p, QRectF(0, 0, w, h), text, FontOf(g_sans, 11, true), look.number);
    return image;
}

// ---------------------------------------------------------------- other pictures

QImage Splash(int w, int h)
{
    QImage image = SkinDialog(w, h);
    QPainter p(&image);
    Prepare(p);
    const QRectF name(0, h * 0.28, w, h * 0.3);
    // The text is measured against a box 20 pixels narrower on each side but centred in the full
    // one, so the margins hold as long as a size fits.
    CentredText(p, name, "Halcyonwatch", FittedFont("Halcyonwatch", name.adjusted(20, 0, -20, 0), 34), Qt::white);
    p.fillRect(QRectF(w * 0.2, h * 0.62, w * 0.6, 2), QColor(86, 140, 210));
    CentredText(p, QRectF(0, h * 0.66, w, h * 0.14), "Video surveillance station", FontOf(g_sans, 13, false),
                QColor(196, 206, 222));
    return image;
}

QImage AppIcon(int w, int h)
{
    // Unlike the button pictures, an icon keeps alpha, so its corners are really transparent. The
    // fill is needed because a new QImage holds undefined pixels.
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    Prepare(p);
    FaceShape(p, QRectF(0, 0, w, h), QColor(86, 140, 210), kAccentDeep, QColor(18, 44, 90));
    CameraBody(p, QRectF(w * 0.14, h * 0.14, w * 0.72, h * 0.72), Qt::white, kAccent);
    return image;
}

QImage PageIcon(int number, int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    Prepare(p);
    FaceShape(p, QRectF(1, 0, w - 2, h), Qt::white, QColor(226, 230, 236), kOutline);
    // The hue follows from the number, 47 degrees on for each: 10 gives 470, which wraps to 110.
    // Neighbouring pages therefore differ clearly, and a page keeps its colour from run to run.
    p.fillRect(QRectF(3, 3, w - 6, 3), QColor::fromHsv((number * 47) % 360, 150, 190));
    // Text lines every third row, ending above the lower edge: an icon 16 high has them at rows 8
    // and 11.
    for (int y = 8; y < h - 2; y += 3)
        p.fillRect(QRectF(3, y, w - 6, 1), kCaption);
    return image;
}

QImage SliderPiece(const QString& part, int w, int h)
{
    QImage image = Blank(w, h, kPanel);
    QPainter p(&image);
    Prepare(p);
    // Only "thumb" and "fill" are told apart; another word, or none, gives the empty track.
    if (part == "thumb") {
        FaceShape(p, QRectF(0, 0, w, h), LookOf(EState::Normal).top, LookOf(EState::Normal).bottom, LookOf(EState::Normal).border);
        return image;
    }
    // Five rows around the middle: height 21 gives rows 8 to 12, centred on row 10.
    const QRectF groove(0, h / 2 - 2, w, 5);
    p.fillRect(groove, part == "fill" ? QColor(64, 118, 190) : kPlate);
    p.fillRect(QRectF(groove.left(), groove.top(), groove.width(), 1), kBevel);
    // QRectF's bottom() lies just past the last row, unlike QRect's in Recess, hence the - 1.
    p.fillRect(QRectF(groove.left(), groove.bottom() - 1, groove.width(), 1), kPlateLight);
    return image;
}

// A plain box coloured by its number, for pictures not yet drawn for real.
QImage Box(int number, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    const QColor colour = QColor::fromHsv((number * 47) % 360, 120, 200);
    image.fill(colour);
    // The border needs 3 pixels each way to leave some of the fill visible, and the diagonals need
    // 8 to be told from it.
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
    // Without antialiasing each pixel is black, white or clear, with no half-transparent rim
    // around the pointer.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    // The shape grows right and down from the hot spot. At 32 by 32 with the tip at 0,0 its points
    // are 0,0, then 0,21, then 6,16 and 16,16. With a hot spot near the right or lower edge, the
    // picture's border cuts it off.
    const QPolygon shape({QPoint(hotX, hotY), QPoint(hotX, hotY + height * 2 / 3),
                          QPoint(hotX + width / 5, hotY + height / 2),
                          QPoint(hotX + width / 2, hotY + height / 2)});
    p.drawPolygon(shape);
    p.end();
    // Must be set before main saves the image, since the PNG writer stores the texts the image
    // holds at that time.
    image.setText("HotSpot", QString("%1,%2").arg(hotX).arg(hotY));
    return image;
}

// ---------------------------------------------------------------- one line of art.txt

bool Draw(int number, const QString& kind, int w, int h, const QStringList& what, QImage* out, QString* error)
{
    // The first word picks the picture and the rest are its arguments. An empty description
    // becomes a box, so a picture can be listed before it has a design.
    const QString head = what.value(0);
    const QStringList rest = what.mid(1);
    if (head == "box" || head.isEmpty()) {
        *out = Box(number, w, h);
    } else if (head == "skin") {
        const QString piece = rest.value(0);
        const QStringList words = rest.mid(1);
        if (piece == "left")
            *out = SkinLeft(w, h);
        else if (piece == "top")
            *out = SkinTop(w, h);
        else if (piece == "right")
            *out = SkinRight(w, h, words);
        else if (piece == "right-fill")
            *out = SkinRightFill(w, h);
        else if (piece == "bottom")
            *out = SkinBottom(w, h, words);
        else if (piece == "bottom-fill")
            *out = SkinBottomFill(w, h);
        else if (piece == "corner")
            *out = SkinCorner(w, h, words);
        else if (piece == "clock")
            *out = SkinClock(w, h);
        else if (piece == "panel")
            *out = Blank(w, h, kPanel);
        else if (piece == "framed-panel")
            *out = SkinFramedPanel(w, h);
        else if (piece == "dialog")
            *out = SkinDialog(w, h);
        else if (piece == "header")
            *out = SkinHeader(w, h);
        else if (piece == "line-dark")
            *out = Blank(w, h, kBevel);
        else if (piece == "line-light")
            *out = Blank(w, h, Qt::white);
        else if (piece == "groove")
            *out = SkinGroove(w, h);
        else if (piece == "plain")
            *out = Blank(w, h, kBody);
        else {
            *error = "unknown skin piece " + piece;
            return false;
        }
        // Returns before ClearKey, which would turn the key pixels of RoundCorner into near-key
        // ones and make the window's corners visible.
        return true; // the pieces place the key colour themselves
    } else if (head == "face") {
        EState state;
        if (!ParseState(rest.value(0), &state)) {
            *error = "unknown state " + rest.value(0);
            return false;
        }
        if (!Face(out, w, h, state, rest.mid(1), error))
            return false;
    } else if (head == "channel") {
        bool ok = false;
        const int channel = rest.value(0).toInt(&ok);
        TChannelLook look;
        // Checked from left to right: look is filled only by the last test, so it must not be used
        // unless all three pass.
        if (!ok || channel < 1 || !ChannelLookOf(rest.value(1), &look)) {
            *error = "bad channel look";
            return false;
        }
        *out = ChannelButton(w, h, channel, look);
    } else if (head == "slider") {
        *out = SliderPiece(rest.value(0), w, h);
    } else if (head == "splash") {
        *out = Splash(w, h);
    } else if (head == "app" && kind == "icon") {
        *out = AppIcon(w, h);
    } else if (head == "page" && kind == "icon") {
        *out = PageIcon(number, w, h);
    } else {
        *error = "unknown picture " + head;
        return false;
    }
    // All pictures but the skin pass through here, because in them a key-coloured pixel can only
    // be an accident and would be a hole in the window.
    ClearKey(*out);
    return true;
}

bool AddFont(const QString& folder, const QString& file, QString* family)
{
    // Needs the application object to exist. The family name is read from the font itself, so the
    // callers do not depend on how the file is named.
    const int id = QFontDatabase::addApplicationFont(folder + "/" + file);
    if (id < 0)
        return false;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        return false;
    *family = families.first();
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    // Wrong usage ends with 2, all later failures with 1.
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s <art.txt> <output folder> [DejaVu font folder]\n", argv[0]);
        return 2;
    }
    // Only the named fonts are seen, so the pictures do not change with what else is installed.
    const QString fonts = argc == 4 ? QString::fromLocal8Bit(argv[3]) : QString();
    // Both variables and the message handler have to be set before QGuiApplication is built,
    // because it picks its platform and font folder at that moment. "offscreen" lets the tool run
    // without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!fonts.isEmpty())
        qputenv("QT_QPA_FONTDIR", argv[3]);
    // The platform's notes (no runtime folder and the like) say nothing about the pictures.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QGuiApplication app(argc, argv);

    QString bold; // the bold faces join their families; only registering them matters
    QString condensedBold;
    if (!fonts.isEmpty() &&
        (!AddFont(fonts, "DejaVuSans.ttf", &g_sans) || !AddFont(fonts, "DejaVuSans-Bold.ttf", &bold) ||
         !AddFont(fonts, "DejaVuSansCondensed-Bold.ttf", &condensedBold) ||
         !AddFont(fonts, "DejaVuSansCondensed.ttf", &g_condensed))) {
        std::fprintf(stderr, "cannot load the DejaVu fonts from %s\n", argv[3]);
        return 1;
    }

    std::ifstream list(argv[1]);
    if (!list) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    for (const char* sub : {"bitmaps", "cursors", "icons"})
        QDir().mkpath(out + "/" + sub);

    // The kind is part of the key, since each kind has its own folder: bitmap 5 and icon 5 may
    // both exist, two bitmaps 5 may not.
    std::set<std::pair<QString, int>> seen;
    std::string line;
    int lineNo = 0;
    while (std::getline(list, line)) {
        // Counts skipped lines as well, so the number in a message matches the one an editor
        // shows.
        ++lineNo;
        if (line.empty() || line[0] == '#')
            continue;
        const QStringList fields = QString::fromUtf8(line.c_str()).split('\t');
        // Its result is main's exit code: the first bad line ends the run, and the pictures
        // written before it stay in place.
        auto fail = [&](const QString& why) {
            std::fprintf(stderr, "%s:%d: %s\n", argv[1], lineNo, qPrintable(why));
            return 1;
        };
        if (fields.size() < 4)
            return fail("bad line");
        bool ok1 = false, ok2 = false, ok3 = false;
        const int number = fields[0].toInt(&ok1);
        const QString kind = fields[1];
        const int width = fields[2].toInt(&ok2);
        const int height = fields[3].toInt(&ok3);
        // Checked before an image is made. The cap of 4096 keeps one picture within 64 MB at 4
        // bytes a pixel.
        if (!ok1 || !ok2 || !ok3 || number <= 0 || width <= 0 || height <= 0 || width > 4096 || height > 4096)
            return fail("bad line");
        if (!seen.insert({kind, number}).second)
            return fail("number drawn twice");
        // Column of the description: 4 for bitmaps and icons, 6 for cursors, whose hot spot takes
        // columns 4 and 5.
        int next = 4;
        int hotX = 0, hotY = 0;
        if (kind == "cursor") {
            bool okX = false, okY = false;
            // value() gives an empty string for a missing column, which is no number, so a line
            // cut short fails the check below.
            hotX = fields.value(4).toInt(&okX);
            hotY = fields.value(5).toInt(&okY);
            if (!okX || !okY || hotX < 0 || hotY < 0 || hotX >= width || hotY >= height)
                return fail("bad hot spot");
            next = 6;
        }
        const QStringList what = fields.value(next).split(' ', Qt::SkipEmptyParts);
        QImage image;
        QString folder;
        QString error;
        if (kind == "cursor") {
            image = Pointer(width, height, hotX, hotY);
            folder = "cursors";
        } else if (kind == "bitmap" || kind == "icon") {
            // Boxes are the one design that needs no font. The rest is refused without the folder,
            // even where a picture has no text, so that no picture depends on the fonts of the
            // machine.
            if (fonts.isEmpty() && !what.isEmpty() && what[0] != "box")
                return fail("drawing needs the font folder");
            if (!Draw(number, kind, width, height, what, &image, &error))
                return fail(error);
            // Gives "bitmaps" or "icons", which must match the folders made before the loop.
            folder = kind + "s";
        } else {
            return fail("unknown kind");
        }
        const QString path = QString("%1/%2/%3.png").arg(out, folder).arg(number);
        if (!image.save(path, "PNG"))
            return fail("cannot write " + path);
    }
    return 0;
}
