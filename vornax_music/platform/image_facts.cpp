#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/formats.h"
#include "vornax_music/platform/image.h"
#include "vornax_music/platform/image_vips.h"
#include "vornax_music/platform/jpeg_markers.h"

// Header facts of image files and buffers, the checks that a file is complete, and the
// decompression-bomb guard: everything that is decided before a pixel is decoded.

namespace vornax {
namespace image_detail {

namespace {

// The formats a cover may come in, by the nickname of the libvips file loader.
struct Format {
    const char* loader;
    const char* name;
};
constexpr Format FORMATS[] = {
    {"jpegload", "JPEG"}, {"pngload", "PNG"},   {"tiffload", "TIFF"},     {"webpload", "WEBP"},
    {"gifload", "GIF"},   {"heifload", "HEIF"}, {"jp2kload", "JPEG2000"}, {"jxlload", "JXL"},
};

QByteArray _vips_file_name(const QString& path) {
#ifdef Q_OS_WIN
    return path.toUtf8();  // libvips takes UTF-8 file names on Windows
#else
    return QFile::encodeName(path);
#endif
}

std::uint32_t _be32(const uchar* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}
std::uint32_t _le32(const uchar* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
}

// What the decoder does not say about a file: whether it is complete, whether it carries a
// transparency key, and the layout it stores (a decoder expands palettes and keys).
struct FileStructure {
    bool complete = true;
    bool transparency_key = false;
    QString mode;
    // Decoding can stream row by row: not an interlaced PNG, not a progressive JPEG (both need
    // the whole picture in memory however small the result).
    bool streams = false;
};

FileStructure _png_structure(const uchar* data, qint64 size) {
    FileStructure out;
    out.complete = false;
    int colour_type = -1;
    int bit_depth = 0;
    bool trns = false;
    qint64 pos = 8;
    while (pos + 8 <= size) {
        const std::uint32_t length = _be32(data + pos);
        const uchar* type = data + pos + 4;
        const qint64 body = pos + 8;
        if (std::memcmp(type, "IHDR", 4) == 0 && length >= 13 && body + 13 <= size) {
            bit_depth = data[body + 8];
            colour_type = data[body + 9];
            out.streams = data[body + 12] == 0;
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            trns = true;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            out.complete = true;
            break;
        }
        pos = body + qint64(length) + 4;  // data and CRC
    }
    switch (colour_type) {
        case 0:
            out.mode = bit_depth == 1    ? QStringLiteral("1")
                       : bit_depth == 16 ? QStringLiteral("I;16")
                                         : QStringLiteral("L");
            break;
        case 2:
            out.mode = QStringLiteral("RGB");
            break;
        case 3:
            out.mode = QStringLiteral("P");
            break;
        case 4:
            out.mode = QStringLiteral("LA");
            break;
        case 6:
            out.mode = QStringLiteral("RGBA");
            break;
        default:
            break;
    }
    // A key is a transparent grey, colour or palette entry; layouts with alpha have none.
    out.transparency_key = trns && (colour_type == 0 || colour_type == 2 || colour_type == 3);
    return out;
}

FileStructure _jpeg_structure(const uchar* data, qint64 size) {
    FileStructure out;
    out.complete = jpeg_end(data, size) == JpegEnd::whole;
    out.streams = true;
    JpegMarkers markers(data, size);
    while (const std::optional<JpegSegment> segment = markers.next()) {
        // Progressive frames (SOF2, SOF6, SOF10, SOF14) keep every coefficient until the end.
        if (segment->marker == 0xC2 || segment->marker == 0xC6 || segment->marker == 0xCA ||
            segment->marker == 0xCE) {
            out.streams = false;
        }
    }
    return out;
}

FileStructure _webp_structure(const uchar* data, qint64 size) {
    FileStructure out;
    out.complete = size >= 12 && qint64(_le32(data + 4)) + 8 <= size;
    return out;
}

// GIF: the decoder always hands out an alpha channel; the first frame's graphic control block
// says whether a colour is really transparent.
FileStructure _gif_structure(const uchar* data, qint64 size) {
    FileStructure out;
    out.mode = QStringLiteral("P");
    if (size < 13) return out;
    auto skip_sub_blocks = [&](qint64 pos) {
        while (pos < size) {
            const int n = data[pos];
            pos += 1 + n;
            if (n == 0) break;
        }
        return pos;
    };
    const uchar screen = data[10];
    qint64 pos = 13 + ((screen & 0x80) ? 3 * (qint64(1) << ((screen & 7) + 1)) : 0);
    while (pos < size) {
        const uchar block = data[pos];
        if (block == 0x21 && pos + 1 < size) {
            const uchar label = data[pos + 1];
            pos += 2;
            if (label == 0xF9 && pos + 2 < size && data[pos] >= 4) {
                out.transparency_key = (data[pos + 1] & 1) != 0;
            }
            pos = skip_sub_blocks(pos);
        } else {
            break;  // the first frame (or the end) is reached
        }
    }
    return out;
}

[[noreturn]] void _refuse(const QString& path, const QString& why) {
    throw LibraryError(
        QStringLiteral("Не удалось прочитать изображение «%1»: %2").arg(_shown(path), why));
}

// The format of a loader, by the class name libvips sniffed from the bytes.
const Format* _format_of(const char* loader_class) {
    if (!loader_class) return nullptr;
    const char* nickname = vips_nickname_find(g_type_from_name(loader_class));
    if (!nickname) return nullptr;
    QByteArray name(nickname);
    if (name.endsWith("_buffer")) name.chop(7);
    if (name.endsWith("_source")) name.chop(7);
    for (const Format& format : FORMATS) {
        if (name == format.loader) return &format;
    }
    return nullptr;
}

// A HEIF container holding AV1 pictures is named AVIF.
QString _format_name(const Format& format, const VImage& image) {
    if (QByteArray(format.name) == "HEIF" &&
        vips_image_get_typeof(image.get_image(), "heif-compression")) {
        const char* compression = nullptr;
        const bool av1 =
            vips_image_get_string(image.get_image(), "heif-compression", &compression) == 0 &&
            compression && QByteArray(compression) == "av1";
        vips_error_clear();
        if (av1) return QStringLiteral("AVIF");
    }
    return QString::fromLatin1(format.name);
}

}  // namespace

void _ensure_vips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("krt") != 0) {
            const QString reason = QString::fromUtf8(vips_error_buffer()).trimmed();
            vips_error_clear();
            throw LibraryError(
                QStringLiteral("Не удалось запустить библиотеку изображений: %1").arg(reason));
        }
        // Loaders of rarely used formats with a poor safety record (ImageMagick and the like)
        // stay off; the supported formats above are all served by trusted loaders.
        vips_block_untrusted_set(TRUE);
        // No operation cache: a file replaced under the same name is read afresh, and no file
        // is kept open after its image is gone (Windows refuses to delete an open file).
        vips_cache_set_max(0);
    });
}

QString _shown(const QString& path) { return QDir::toNativeSeparators(path); }

// The text of a libvips failure, one line; the library's error buffer is emptied.
QString _vips_reason(const VError& error) {
    QStringList lines;
    for (const QString& line : QString::fromUtf8(error.what()).split(QLatin1Char('\n'))) {
        if (!line.trimmed().isEmpty()) lines << line.trimmed();
    }
    vips_error_clear();
    lines.removeDuplicates();
    // Some loaders fail with a warning only and leave the error text empty.
    if (lines.isEmpty()) return QStringLiteral("файл повреждён.");
    return lines.join(QStringLiteral("; "));
}

[[noreturn]] void _raise_vips(const VError& error, const QString& source) {
    const QString reason = _vips_reason(error);
    if (source.isEmpty()) {
        throw LibraryError(QStringLiteral("Ошибка библиотеки изображений: %1").arg(reason));
    }
    throw LibraryError(
        QStringLiteral("Не удалось прочитать изображение «%1»: %2").arg(_shown(source), reason));
}

// `path` names the file in the message when there is one.
void _check_pixel_limit(int width, int height, const QString& path) {
    if (qint64(width) * qint64(height) <= MAX_IMAGE_PIXELS) return;
    const QString what = path.isEmpty() ? QStringLiteral("Изображение")
                                        : QStringLiteral("Изображение «%1»").arg(_shown(path));
    throw LibraryError(QStringLiteral("%1 слишком большое: %2 × %3 пикселей, допускается не "
                                      "более %4 пикселей.")
                           .arg(what)
                           .arg(width)
                           .arg(height)
                           .arg(MAX_IMAGE_PIXELS));
}

QString _layout_mode(const VImage& image) {
    const VipsInterpretation interpretation = image.interpretation();
    const VipsBandFormat format = image.format();
    const int bands = image.bands();
    if (vips_image_get_typeof(image.get_image(), "palette-bit-depth")) return QStringLiteral("P");
    if (interpretation == VIPS_INTERPRETATION_CMYK && bands >= 4) return QStringLiteral("CMYK");
    if (bands == 1) {
        switch (format) {
            case VIPS_FORMAT_UCHAR:
                return QStringLiteral("L");
            case VIPS_FORMAT_USHORT:
                return QStringLiteral("I;16");
            case VIPS_FORMAT_FLOAT:
            case VIPS_FORMAT_DOUBLE:
                return QStringLiteral("F");
            default:
                return QStringLiteral("I");
        }
    }
    if (bands == 2) return QStringLiteral("LA");
    if (bands == 3) return QStringLiteral("RGB");
    if (bands == 4) return QStringLiteral("RGBA");
    return QStringLiteral("%1 каналов").arg(bands);
}

QByteArray _icc_of(const VImage& image) {
    if (!vips_image_get_typeof(image.get_image(), VIPS_META_ICC_NAME)) return {};
    size_t length = 0;
    const void* data = image.get_blob(VIPS_META_ICC_NAME, &length);
    return QByteArray(static_cast<const char*>(data), qsizetype(length));
}

Opened _open_file(const QString& path, VipsAccess access, int jpeg_shrink) {
    _ensure_vips();
    const QFileInfo info(path);
    if (!info.exists()) {
        throw FileSystemError(QStringLiteral("Файл «%1» не найден.").arg(_shown(path)));
    }
    if (!info.isFile()) {
        throw FileSystemError(QStringLiteral("«%1» — не файл.").arg(_shown(path)));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Не удалось открыть файл «%1»: %2")
                                  .arg(_shown(path), file.errorString()));
    }
    const qint64 size = file.size();
    if (size == 0) _refuse(path, QStringLiteral("файл пуст."));
    const uchar* data = file.map(0, size);
    QByteArray read_bytes;
    if (!data) {  // some file systems cannot map; read instead
        read_bytes = file.readAll();
        if (read_bytes.size() != size) {
            throw FileSystemError(QStringLiteral("Не удалось прочитать файл «%1»: %2")
                                      .arg(_shown(path), file.errorString()));
        }
        data = reinterpret_cast<const uchar*>(read_bytes.constData());
    }

    const char* loader_class = vips_foreign_find_load_buffer(data, size_t(size));
    vips_error_clear();
    const Format* format = _format_of(loader_class);
    if (!format) {
        // Every image the user hands over is a cover: the advice names what a cover may be.
        _refuse(path, QStringLiteral("это не изображение в формате %1.").arg(cover_formats_text()));
    }
    FileStructure structure;
    const QByteArray name(format->name);
    if (name == "PNG") structure = _png_structure(data, size);
    if (name == "JPEG") structure = _jpeg_structure(data, size);
    if (name == "WEBP") structure = _webp_structure(data, size);
    if (name == "GIF") structure = _gif_structure(data, size);
    if (!structure.complete) _refuse(path, QStringLiteral("файл обрезан, изображение не полное."));

    Opened out;
    // The loader is called by name with the exact file name, so brackets in a name are never
    // read as loader options.
    const QByteArray file_name = _vips_file_name(path);
    _vips(path, [&] {
        vips::VOption* options = VImage::option()
                                     ->set("filename", file_name.constData())
                                     ->set("access", access)
                                     ->set("fail_on", VIPS_FAIL_ON_TRUNCATED)
                                     ->set("out", &out.image);
        if (name == "JPEG" && jpeg_shrink > 1) options->set("shrink", jpeg_shrink);
        VImage::call(format->loader, options);
    });
    _check_pixel_limit(out.image.width(), out.image.height(), path);

    ImageFacts& facts = out.facts;
    facts.format = _format_name(*format, out.image);
    facts.width = out.image.width();
    facts.height = out.image.height();
    facts.mode = structure.mode.isEmpty() ? _layout_mode(out.image) : structure.mode;
    facts.has_transparency_key = structure.transparency_key;
    out.streams = structure.streams;
    facts.has_alpha = name == "GIF" ? structure.transparency_key : out.image.has_alpha();
    facts.icc_profile = _icc_of(out.image);
    if (vips_image_get_typeof(out.image.get_image(), VIPS_META_ORIENTATION)) {
        facts.orientation = std::clamp(out.image.get_int(VIPS_META_ORIENTATION), 1, 8);
    }
    if (name == "GIF" && !structure.transparency_key && out.image.bands() == 4) {
        out.image =
            _vips(path, [&] { return out.image.extract_band(0, VImage::option()->set("n", 3)); });
    }
    return out;
}

namespace {

ImageDetails _details_from_buffer(const QByteArray& bytes, bool decode) {
    _ensure_vips();
    if (bytes.isEmpty()) {
        throw LibraryError(QStringLiteral("Не удалось прочитать изображение: данных нет."));
    }
    const char* loader_class =
        vips_foreign_find_load_buffer(bytes.constData(), size_t(bytes.size()));
    vips_error_clear();
    const Format* format = _format_of(loader_class);
    if (!format) {
        throw LibraryError(QStringLiteral(
            "Не удалось прочитать изображение: данные не похожи на изображение в поддерживаемом "
            "формате."));
    }
    try {
        VImage image = VImage::new_from_buffer(bytes.constData(), size_t(bytes.size()), "",
                                               VImage::option()
                                                   ->set("access", VIPS_ACCESS_SEQUENTIAL)
                                                   ->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
        _check_pixel_limit(image.width(), image.height(), QString());
        const ImageDetails details{_format_name(*format, image), image.width(), image.height()};
        if (decode) (void)image.avg();
        return details;
    } catch (const VError& error) {
        throw LibraryError(
            QStringLiteral("Не удалось прочитать изображение: %1").arg(_vips_reason(error)));
    }
}

}  // namespace
}  // namespace image_detail

using namespace image_detail;

ImageFacts read_image_facts(const QString& path) {
    return _open_file(path, VIPS_ACCESS_SEQUENTIAL).facts;
}

ImageDetails read_image_details(const QByteArray& bytes) {
    return _details_from_buffer(bytes, false);
}

ImageDetails decode_image_details(const QByteArray& bytes) {
    return _details_from_buffer(bytes, true);
}

bool image_cut_short(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
    static const QByteArray png_signature = QByteArray::fromHex("89504e470d0a1a0a");
    if (bytes.startsWith(png_signature)) return !_png_structure(data, bytes.size()).complete;
    return jpeg_end(data, bytes.size()) == JpegEnd::cut;
}

}  // namespace vornax
