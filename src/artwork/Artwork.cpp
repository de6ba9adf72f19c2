// Drawn artwork: everything is painted at run time, so no image files ship with the program.
#include "artwork/Artwork.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace vfe {

namespace {

const QColor kDarkRed(128, 0, 0);
const QColor kOutline(0, 0, 0);

QPixmap Blank(int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    return pm;
}

// A sheet of paper with a folded top-right corner.
void DrawSheet(QPainter& p) {
    QPolygon sheet;
    sheet << QPoint(2, 0) << QPoint(10, 0) << QPoint(13, 3) << QPoint(13, 15) << QPoint(2, 15);
    p.setPen(kOutline);
    p.setBrush(Qt::white);
    p.drawPolygon(sheet);
    QPolygon fold;
    fold << QPoint(10, 0) << QPoint(10, 3) << QPoint(13, 3);
    p.setBrush(QColor(192, 192, 192));
    p.drawPolygon(fold);
}

void DrawFloppy(QPainter& p) {
    p.setPen(kOutline);
    p.setBrush(QColor(0, 0, 128));
    p.drawRect(1, 1, 13, 13);
    p.setBrush(Qt::white);
    p.drawRect(3, 1, 9, 6); // label
    p.setBrush(QColor(192, 192, 192));
    p.drawRect(4, 10, 7, 4); // shutter
    p.fillRect(5, 11, 2, 2, QColor(0, 0, 128));
}

void DrawCross(QPainter& p) {
    QPen pen(kDarkRed, 3, Qt::SolidLine, Qt::SquareCap);
    p.setPen(pen);
    p.drawLine(3, 3, 12, 12);
    p.drawLine(12, 3, 3, 12);
}

void DrawRenameSheet(QPainter& p) {
    DrawSheet(p);
    p.setPen(QColor(0, 0, 128));
    for (int y = 5; y <= 13; y += 2)
        p.drawLine(4, y, 11, y);
    // The pencil lies across the lines, its tip at the lower left.
    p.setRenderHint(QPainter::Antialiasing);
    QPen body(QColor(224, 176, 0), 3, Qt::SolidLine, Qt::FlatCap);
    p.setPen(body);
    p.drawLine(QPointF(8.5, 12.5), QPointF(15, 6));
    p.setPen(QPen(kOutline, 1.5));
    p.drawLine(QPointF(6.5, 14.5), QPointF(8.5, 12.5));
}

void DrawExclamation(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(kDarkRed);
    QPolygon bar;
    bar << QPoint(5, 1) << QPoint(11, 1) << QPoint(9, 10) << QPoint(7, 10);
    p.drawPolygon(bar);
    p.drawRect(6, 12, 4, 3);
}

} // namespace

QPixmap GlyphImage(Glyph glyph) {
    QPixmap pm = Blank(16);
    QPainter p(&pm);
    switch (glyph) {
    case Glyph::AddSheet:
        DrawSheet(p);
        break;
    case Glyph::Floppy:
        DrawFloppy(p);
        break;
    case Glyph::Cross:
        DrawCross(p);
        break;
    case Glyph::RenameSheet:
        DrawRenameSheet(p);
        break;
    case Glyph::Exclamation:
        DrawExclamation(p);
        break;
    }
    return pm;
}

QPixmap DisabledImage(const QPixmap& glyph) {
    // Every drawn pixel becomes dark grey, with a white copy one pixel down and right below it.
    const QImage src = glyph.toImage().convertToFormat(QImage::Format_ARGB32);
    QImage out(src.size(), QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    auto drawn = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= src.width() || y >= src.height()) return false;
        const QRgb px = src.pixel(x, y);
        // Dark pixels carry the motif; white paper areas stay open, as on an embossed glyph.
        return qAlpha(px) > 127 && qGray(px) < 200;
    };
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            if (drawn(x, y))
                out.setPixel(x, y, qRgb(128, 128, 128));
            else if (drawn(x - 1, y - 1))
                out.setPixel(x, y, qRgb(255, 255, 255));
        }
    return QPixmap::fromImage(out);
}

QIcon GlyphIcon(Glyph glyph, bool withDisabled) {
    const QPixmap image = GlyphImage(glyph);
    QIcon icon;
    icon.addPixmap(image, QIcon::Normal);
    icon.addPixmap(image, QIcon::Active);
    if (withDisabled) icon.addPixmap(DisabledImage(image), QIcon::Disabled);
    return icon;
}

QPixmap ProgramIcon(int size) {
    QPixmap pm = Blank(size);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // The motif is laid out on a 32 x 32 grid.
    p.scale(size / 32.0, size / 32.0);
    // A dark plate with the banner's colour as its rim and a red "V" on it.
    p.setPen(QPen(QColor(240, 202, 166), 2));
    p.setBrush(QColor(40, 24, 16));
    p.drawRoundedRect(QRectF(1, 1, 30, 30), 4, 4);
    QPainterPath v;
    v.moveTo(5, 6);
    v.lineTo(12, 6);
    v.lineTo(16, 19);
    v.lineTo(20, 6);
    v.lineTo(27, 6);
    v.lineTo(19, 27);
    v.lineTo(13, 27);
    v.closeSubpath();
    p.setPen(QPen(QColor(255, 224, 96), 1));
    p.setBrush(QColor(176, 0, 0));
    p.drawPath(v);
    return pm;
}

void InstallFontSubstitutes() {
    static const bool installed = [] {
        QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "DejaVu Sans", "Arial"});
        // Liberation Sans has the metrics of the narrow Windows sans fonts; DejaVu Sans is
        // wider and would cut labels that sit in fixed gaps.
        QFont::insertSubstitutions("Lucida Sans Unicode",
                                   {"Liberation Sans", "DejaVu Sans", "Arial"});
        QFont::insertSubstitutions("Lucida Console",
                                   {"DejaVu Sans Mono", "Liberation Mono", "Courier New"});
        return true;
    }();
    (void)installed;
}

} // namespace vfe
