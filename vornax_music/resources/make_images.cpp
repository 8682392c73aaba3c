// Draws the application icon, the studio logo and the style sheet's small pictures into this
// folder. Run it once after a change and commit the results; it is not part of the build.
//
//   g++ -std=c++20 -fPIC make_images.cpp -o /tmp/make_images $(pkg-config --cflags --libs Qt6Gui)
//   QT_QPA_PLATFORM=offscreen /tmp/make_images vornax_music/resources

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <QtEndian>
#include <cstdio>

namespace {

const QColor TEAL(0x3d, 0xd6, 0xc6);
const QColor AMBER(0xf2, 0xb8, 0x5a);

// The icon: a rounded dark tile holding a record ring and five level bars rising to a peak.
QImage draw_icon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 256.0, size / 256.0);

    QLinearGradient tile(0, 0, 256, 256);
    tile.setColorAt(0.0, QColor(0x22, 0x2b, 0x45));
    tile.setColorAt(1.0, QColor(0x14, 0x17, 0x22));
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(8, 8, 240, 240), 52, 52);
    p.fillPath(rounded, tile);
    p.setPen(QPen(QColor(0x3a, 0x46, 0x66), 3));
    p.drawPath(rounded);

    QRadialGradient glow(QPointF(128, 128), 104);
    glow.setColorAt(0.0, QColor(0x3d, 0xd6, 0xc6, 70));
    glow.setColorAt(1.0, QColor(0x3d, 0xd6, 0xc6, 0));
    p.fillPath(rounded, glow);

    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x3d, 0xd6, 0xc6, 150), 7));
    p.drawEllipse(QPointF(128, 128), 90, 90);

    const qreal heights[] = {52, 92, 132, 80, 44};
    const qreal bar_width = 22;
    const qreal gap = 10;
    qreal x = 128 - (5 * bar_width + 4 * gap) / 2;
    for (qreal height : heights) {
        QLinearGradient fill(0, 128 + height / 2, 0, 128 - height / 2);
        fill.setColorAt(0.0, TEAL);
        fill.setColorAt(1.0, AMBER);
        QPainterPath bar;
        bar.addRoundedRect(QRectF(x, 128 - height / 2, bar_width, height), 9, 9);
        p.fillPath(bar, fill);
        x += bar_width + gap;
    }
    return image;
}

// The studio logo: the level-bar mark and the word VORNAX, light on transparent ground.
QImage draw_logo() {
    const int width = 720;
    const int height = 220;
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const qreal heights[] = {60, 110, 160, 96, 50};
    qreal x = 30;
    for (qreal bar_height : heights) {
        QLinearGradient fill(0, 110 + bar_height / 2, 0, 110 - bar_height / 2);
        fill.setColorAt(0.0, TEAL);
        fill.setColorAt(1.0, AMBER);
        QPainterPath bar;
        bar.addRoundedRect(QRectF(x, 110 - bar_height / 2, 22, bar_height), 9, 9);
        p.fillPath(bar, fill);
        x += 32;
    }

    // The word takes the largest size that still fits beside the mark with a margin.
    const QString name = QStringLiteral("VORNAX");
    const int text_left = 215;
    const int text_room = width - text_left - 20;
    QFont word(QStringLiteral("DejaVu Sans"));
    word.setBold(true);
    word.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    int pixel_size = 120;
    for (; pixel_size > 20; pixel_size -= 2) {
        word.setPixelSize(pixel_size);
        if (QFontMetrics(word).horizontalAdvance(name) <= text_room) break;
    }
    p.setFont(word);
    p.setPen(QColor(0xec, 0xf0, 0xf5));
    p.drawText(QRectF(text_left, 0, text_room, height), Qt::AlignLeft | Qt::AlignVCenter, name);
    return image;
}

// Small pictures the style sheet draws into check boxes, combo boxes and spin boxes, at twice
// their shown size so they stay sharp on high-density screens.
QImage draw_check_mark() {
    QImage image(28, 28, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xff, 0xff, 0xff), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(6, 14.5), QPointF(11.5, 20), QPointF(22, 8)}));
    return image;
}

QImage draw_arrow(bool up) {
    QImage image(20, 12, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xb7, 0xc0, 0xce));
    if (up) {
        p.drawPolygon(QPolygonF({QPointF(2, 11), QPointF(18, 11), QPointF(10, 1)}));
    } else {
        p.drawPolygon(QPolygonF({QPointF(2, 1), QPointF(18, 1), QPointF(10, 11)}));
    }
    return image;
}

QByteArray png_bytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A 32-bit DIB entry: header with doubled height, BGRA rows bottom-up, then an empty AND mask
// (transparency comes from the alpha channel).
QByteArray dib_bytes(const QImage& source) {
    const QImage image = source.convertToFormat(QImage::Format_ARGB32);
    const int size = image.width();
    QByteArray bytes(40, '\0');
    auto put32 = [&bytes](int offset, quint32 value) {
        qToLittleEndian(value, bytes.data() + offset);
    };
    auto put16 = [&bytes](int offset, quint16 value) {
        qToLittleEndian(value, bytes.data() + offset);
    };
    put32(0, 40);
    put32(4, size);
    put32(8, size * 2);
    put16(12, 1);
    put16(14, 32);
    for (int y = size - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
        for (int column = 0; column < size; ++column) {
            char pixel[4];
            qToLittleEndian(row[column], pixel);  // ARGB32 as a little-endian word is B, G, R, A
            bytes.append(pixel, 4);
        }
    }
    const int mask_row = ((size + 31) / 32) * 4;
    bytes.append(QByteArray(mask_row * size, '\0'));
    return bytes;
}

// An ICO container: small sizes as DIBs (read everywhere), 256 as PNG (as Windows expects).
QByteArray ico_bytes(const QList<int>& sizes) {
    QList<QByteArray> payloads;
    for (int size : sizes) {
        const QImage image = draw_icon(size);
        payloads.append(size >= 256 ? png_bytes(image) : dib_bytes(image));
    }
    QByteArray out(6 + 16 * sizes.size(), '\0');
    qToLittleEndian<quint16>(1, out.data() + 2);
    qToLittleEndian<quint16>(sizes.size(), out.data() + 4);
    quint32 offset = out.size();
    for (int i = 0; i < sizes.size(); ++i) {
        char* entry = out.data() + 6 + 16 * i;
        entry[0] = static_cast<char>(sizes[i] >= 256 ? 0 : sizes[i]);
        entry[1] = static_cast<char>(sizes[i] >= 256 ? 0 : sizes[i]);
        qToLittleEndian<quint16>(1, entry + 4);
        qToLittleEndian<quint16>(32, entry + 6);
        qToLittleEndian<quint32>(payloads[i].size(), entry + 8);
        qToLittleEndian<quint32>(offset, entry + 12);
        offset += payloads[i].size();
    }
    for (const QByteArray& payload : payloads) out.append(payload);
    return out;
}

bool write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QDir folder(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    const bool ok =
        write(folder.filePath(QStringLiteral("vornax-music-icon.png")),
              png_bytes(draw_icon(256))) &&
        write(folder.filePath(QStringLiteral("vornax-music.ico")),
              ico_bytes({16, 24, 32, 48, 64, 256})) &&
        write(folder.filePath(QStringLiteral("vornax-logo.png")), png_bytes(draw_logo())) &&
        write(folder.filePath(QStringLiteral("check.png")), png_bytes(draw_check_mark())) &&
        write(folder.filePath(QStringLiteral("arrow-down.png")), png_bytes(draw_arrow(false))) &&
        write(folder.filePath(QStringLiteral("arrow-up.png")), png_bytes(draw_arrow(true)));
    if (!ok) std::fputs("cannot write the images\n", stderr);
    return ok ? 0 : 1;
}
