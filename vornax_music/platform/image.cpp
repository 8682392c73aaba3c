#include "vornax_music/platform/image.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>
#include <vips/vips8>

#include "vornax_music/platform/errors.h"

namespace vornax {

using vips::VError;
using vips::VImage;

struct Image::Impl {
    VImage image;
    QString source;     // the file it came from, as the user sees it; may be empty
    QString file_mode;  // the file's own layout name while the pixels are unchanged
    bool transparency_key = false;
};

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

QByteArray _vips_file_name(const QString& path) {
#ifdef Q_OS_WIN
    return path.toUtf8();  // libvips takes UTF-8 file names on Windows
#else
    return QFile::encodeName(path);
#endif
}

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

// Runs libvips work, turning its failures into LibraryError that names `source`.
template <typename F>
auto _vips(const QString& source, F&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const VError& error) {
        _raise_vips(error, source);
    }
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
    out.complete = false;
    qint64 pos = 2;
    qint64 scan_start = -1;
    while (pos + 4 <= size) {
        if (data[pos] != 0xFF) return out;
        const uchar marker = data[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length follows
            pos += 2;
            continue;
        }
        const qint64 length = (qint64(data[pos + 2]) << 8) | data[pos + 3];
        if (marker == 0xDA) {
            scan_start = pos + 2 + length;
            break;
        }
        pos += 2 + length;
    }
    if (scan_start < 0) return out;
    // Entropy-coded data never holds FF D9 (an FF there is always followed by 00 or a restart
    // marker), so an end marker after the first scan ends the picture; trailing bytes after it
    // are tolerated.
    for (qint64 i = size - 2; i >= scan_start; --i) {
        if (data[i] == 0xFF && data[i + 1] == 0xD9) {
            out.complete = true;
            break;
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

struct Opened {
    VImage image;
    ImageFacts facts;
};

[[noreturn]] void _refuse(const QString& path, const QString& why) {
    throw LibraryError(
        QStringLiteral("Не удалось прочитать изображение «%1»: %2").arg(_shown(path), why));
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

Opened _open_file(const QString& path, VipsAccess access) {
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
        _refuse(path,
                QStringLiteral("это не изображение в поддерживаемом формате "
                               "(JPEG, PNG, TIFF, WebP, GIF, HEIF/AVIF, JPEG 2000, JPEG XL)."));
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
        VImage::call(format->loader, VImage::option()
                                         ->set("filename", file_name.constData())
                                         ->set("access", access)
                                         ->set("fail_on", VIPS_FAIL_ON_TRUNCATED)
                                         ->set("out", &out.image));
    });
    _check_pixel_limit(out.image.width(), out.image.height(), path);

    ImageFacts& facts = out.facts;
    facts.format = _format_name(*format, out.image);
    facts.width = out.image.width();
    facts.height = out.image.height();
    facts.mode = structure.mode.isEmpty() ? _layout_mode(out.image) : structure.mode;
    facts.has_transparency_key = structure.transparency_key;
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

VImage _copy_with_interpretation(const VImage& image, VipsInterpretation interpretation) {
    return image.copy(VImage::option()->set("interpretation", interpretation));
}

// The colour bands (without alpha) as 8-bit RGB, without colour management.
VImage _colour_to_rgb8(VImage colour, bool cmyk) {
    switch (colour.format()) {
        case VIPS_FORMAT_UCHAR:
            break;
        case VIPS_FORMAT_USHORT:
            colour = colour.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", true));
            break;
        default: {
            const VipsInterpretation interpretation = colour.interpretation();
            if (interpretation != VIPS_INTERPRETATION_sRGB &&
                interpretation != VIPS_INTERPRETATION_B_W &&
                interpretation != VIPS_INTERPRETATION_CMYK &&
                interpretation != VIPS_INTERPRETATION_MULTIBAND) {
                colour = colour.colourspace(VIPS_INTERPRETATION_sRGB);
            }
            colour = colour.cast(VIPS_FORMAT_UCHAR);  // clips to 0-255
        }
    }
    const int bands = colour.bands();
    if (cmyk && bands == 4) {
        // R = (255 − C) × (255 − K) ÷ 255, rounded; likewise G from M and B from Y.
        const VImage cmy = colour.extract_band(0, VImage::option()->set("n", 3));
        const VImage k = colour[3];
        colour = ((255.0 - cmy) * (255.0 - k) / 255.0 + 0.5).cast(VIPS_FORMAT_UCHAR);
    } else if (bands == 1) {
        colour = colour.bandjoin(colour).bandjoin(colour);
    } else if (bands != 3) {
        throw VError(QStringLiteral("неподдерживаемое устройство пикселей (%1 цветовых каналов).")
                         .arg(bands)
                         .toStdString());
    }
    return _copy_with_interpretation(colour, VIPS_INTERPRETATION_sRGB);
}

// A copy in sRGB without the embedded profile (the original keeps its own).
VImage _without_profile(const VImage& image) {
    VImage copy = _copy_with_interpretation(image, VIPS_INTERPRETATION_sRGB);
    vips_image_remove(copy.get_image(), VIPS_META_ICC_NAME);
    return copy;
}

VImage _alpha8(const VImage& alpha) {
    if (alpha.format() == VIPS_FORMAT_UCHAR) return alpha;
    if (alpha.format() == VIPS_FORMAT_USHORT) {
        return alpha.cast(VIPS_FORMAT_UCHAR, VImage::option()->set("shift", true));
    }
    return alpha.cast(VIPS_FORMAT_UCHAR);
}

void _parallel_rows(int rows, const std::function<void(int first, int last)>& work) {
    const int threads =
        std::clamp(int(std::thread::hardware_concurrency()), 1, std::clamp(rows / 32, 1, 8));
    if (threads == 1) {
        work(0, rows);
        return;
    }
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        const int first = int(qint64(rows) * t / threads);
        const int last = int(qint64(rows) * (t + 1) / threads);
        pool.emplace_back([&work, first, last] { work(first, last); });
    }
    for (std::thread& thread : pool) thread.join();
}

// Wraps 8-bit pixels allocated with g_malloc; the image frees them.
VImage _memory_image(std::uint8_t* pixels, int width, int height, int bands,
                     VipsInterpretation interpretation) {
    VImage out = VImage::new_from_memory_steal(
        pixels, std::size_t(width) * std::size_t(height) * std::size_t(bands), width, height, bands,
        VIPS_FORMAT_UCHAR);
    // A new image nobody else holds yet: its fields may be set directly, which spares the
    // extra copy a wrapping operation would cost when the pixels are next read.
    out.get_image()->Type = interpretation;
    return out;
}

// What a mapped image needs while it lives: its input and the converter.
struct Mapping {
    VipsImage* in;
    PixelConverter convert;
};

int _generate_mapped(VipsRegion* out, void* seq, void*, void* b, gboolean*) {
    auto* in = static_cast<VipsRegion*>(seq);
    const auto* mapping = static_cast<const Mapping*>(b);
    const VipsRect* rect = &out->valid;
    if (vips_region_prepare(in, rect)) return -1;
    for (int y = rect->top; y < VIPS_RECT_BOTTOM(rect); ++y) {
        mapping->convert(VIPS_REGION_ADDR(in, rect->left, y),
                         reinterpret_cast<std::uint8_t*>(VIPS_REGION_ADDR(out, rect->left, y)),
                         std::size_t(rect->width));
    }
    return 0;
}

// An image computed from `in` pixel by pixel through `convert`, on demand: it streams with the
// rest of the pipeline on libvips' worker threads instead of holding a whole copy in memory.
VImage _mapped(const VImage& in, int out_bands, const PixelConverter& convert) {
    auto* mapping = new Mapping{in.get_image(), convert};
    g_object_ref(mapping->in);
    VipsImage* out = vips_image_new();
    g_signal_connect(out, "postclose", G_CALLBACK(+[](VipsImage*, gpointer data) {
                         auto* m = static_cast<Mapping*>(data);
                         g_object_unref(m->in);
                         delete m;
                     }),
                     mapping);
    VImage result(out);  // owns `out` from here on, so the mapping is freed with it
    if (vips_image_pipelinev(out, VIPS_DEMAND_STYLE_THINSTRIP, mapping->in, nullptr)) {
        throw VError();
    }
    out->Bands = out_bands;
    out->BandFmt = VIPS_FORMAT_UCHAR;
    out->Type = VIPS_INTERPRETATION_sRGB;
    vips_image_remove(out, VIPS_META_ICC_NAME);
    if (vips_image_generate(out, vips_start_one, _generate_mapped, vips_stop_one, mapping->in,
                            mapping)) {
        throw VError();
    }
    return result;
}

// Lanczos weights of one output sample, in fixed point with 14 fractional bits summing to exactly
// one, so an even area keeps its exact value.
struct Taps {
    int first = 0;
    std::vector<std::int32_t> weights;
};
constexpr int WEIGHT_BITS = 14;

double _lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = std::numbers::pi * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

std::vector<Taps> _lanczos_taps(int in_size, int out_size) {
    const double scale = double(in_size) / double(out_size);
    const double stretch = std::max(scale, 1.0);  // widen the kernel when shrinking
    const double support = 3.0 * stretch;
    std::vector<Taps> taps(static_cast<std::size_t>(out_size));
    for (int o = 0; o < out_size; ++o) {
        const double centre = (o + 0.5) * scale;
        const int first = std::max(0, int(std::floor(centre - support)));
        const int last = std::min(in_size - 1, int(std::ceil(centre + support)));
        std::vector<double> w;
        double sum = 0.0;
        for (int i = first; i <= last; ++i) {
            w.push_back(_lanczos3((i + 0.5 - centre) / stretch));
            sum += w.back();
        }
        Taps& t = taps[std::size_t(o)];
        t.first = first;
        std::int32_t total = 0;
        std::size_t biggest = 0;
        for (std::size_t k = 0; k < w.size(); ++k) {
            t.weights.push_back(std::int32_t(std::lround(w[k] / sum * (1 << WEIGHT_BITS))));
            total += t.weights.back();
            if (w[k] > w[biggest]) biggest = k;
        }
        t.weights[biggest] += (1 << WEIGHT_BITS) - total;
    }
    return taps;
}

std::uint8_t _clamp8(std::int64_t sum) {
    const std::int64_t value = (sum + (1 << (WEIGHT_BITS - 1))) >> WEIGHT_BITS;
    return std::uint8_t(std::clamp<std::int64_t>(value, 0, 255));
}

// Separable Lanczos resampling of 8-bit pixels held in memory: rows first, then columns.
VImage _lanczos_resize(const VImage& in, int width, int height) {
    const VImage source = in.copy_memory();
    const int bands = source.bands();
    const int in_w = source.width();
    const int in_h = source.height();
    const auto* src = static_cast<const std::uint8_t*>(vips_image_get_data(source.get_image()));
    if (!src) throw VError("cannot read pixels");
    const std::vector<Taps> across = _lanczos_taps(in_w, width);
    const std::vector<Taps> down = _lanczos_taps(in_h, height);

    std::vector<std::uint8_t> middle(std::size_t(width) * std::size_t(in_h) * std::size_t(bands));
    _parallel_rows(in_h, [&](int first, int last) {
        for (int y = first; y < last; ++y) {
            const std::uint8_t* row = src + std::size_t(y) * in_w * bands;
            std::uint8_t* out = middle.data() + std::size_t(y) * width * bands;
            for (int x = 0; x < width; ++x) {
                const Taps& t = across[std::size_t(x)];
                for (int b = 0; b < bands; ++b) {
                    std::int64_t sum = 0;
                    const std::uint8_t* p = row + std::size_t(t.first) * bands + b;
                    for (std::int32_t w : t.weights) {
                        sum += std::int64_t(w) * *p;
                        p += bands;
                    }
                    out[std::size_t(x) * bands + b] = _clamp8(sum);
                }
            }
        }
    });

    const std::size_t out_line = std::size_t(width) * bands;
    auto* result = static_cast<std::uint8_t*>(g_malloc(out_line * std::size_t(height)));
    _parallel_rows(height, [&](int first, int last) {
        std::vector<std::int64_t> sums(out_line);
        for (int y = first; y < last; ++y) {
            const Taps& t = down[std::size_t(y)];
            std::fill(sums.begin(), sums.end(), 0);
            for (std::size_t k = 0; k < t.weights.size(); ++k) {
                const std::uint8_t* line = middle.data() + (std::size_t(t.first) + k) * out_line;
                const std::int64_t w = t.weights[k];
                for (std::size_t i = 0; i < out_line; ++i) sums[i] += w * line[i];
            }
            std::uint8_t* out = result + std::size_t(y) * out_line;
            for (std::size_t i = 0; i < out_line; ++i) out[i] = _clamp8(sums[i]);
        }
    });
    return _memory_image(result, width, height, bands, in.interpretation());
}

// JFIF header of version 1.01 with square pixels and no thumbnail.
const QByteArray JFIF_SEGMENT = QByteArray::fromHex("ffe000104a46494600010100000100010000");

// Splits an ICC profile into APP2 "ICC_PROFILE" segments (at most 65,519 profile bytes each).
QByteArray _icc_segments(const QByteArray& profile) {
    constexpr qsizetype CHUNK = 65519;
    const qsizetype count = (profile.size() + CHUNK - 1) / CHUNK;
    QByteArray out;
    for (qsizetype i = 0; i < count; ++i) {
        const QByteArray part = profile.mid(i * CHUNK, CHUNK);
        const int length = 2 + 12 + 2 + int(part.size());
        out.append(char(0xFF)).append(char(0xE2));
        out.append(char(length >> 8)).append(char(length & 0xFF));
        out.append("ICC_PROFILE", 12);  // with its terminating zero
        out.append(char(i + 1)).append(char(count));
        out.append(part);
    }
    return out;
}

VImage _as_rgb8(const VImage& image) {
    if (image.bands() == 3 && image.format() == VIPS_FORMAT_UCHAR) return image;
    const bool alpha = image.has_alpha();
    const VImage colour =
        alpha ? image.extract_band(0, VImage::option()->set("n", image.bands() - 1)) : image;
    return _colour_to_rgb8(colour, image.interpretation() == VIPS_INTERPRETATION_CMYK);
}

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

ImageFacts read_image_facts(const QString& path) {
    return _open_file(path, VIPS_ACCESS_SEQUENTIAL).facts;
}

ImageDetails read_image_details(const QByteArray& bytes) {
    return _details_from_buffer(bytes, false);
}

ImageDetails decode_image_details(const QByteArray& bytes) {
    return _details_from_buffer(bytes, true);
}

QByteArray thumbnail_jpeg(const QString& path, int box, int quality) {
    const Image image = Image::open(path, Image::Access::single_pass);
    Image rgb = image.has_alpha() ? image.flattened({255, 255, 255}) : image.to_rgb();
    if (rgb.width() > box || rgb.height() > box) {
        const double scale = std::min(double(box) / rgb.width(), double(box) / rgb.height());
        const int width = std::clamp(int(std::lround(rgb.width() * scale)), 1, box);
        const int height = std::clamp(int(std::lround(rgb.height() * scale)), 1, box);
        rgb = rgb.resized(width, height);
    }
    return rgb.jpeg(quality);
}

Image::Image(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}

Image Image::open(const QString& path, Access access) {
    Opened opened =
        _open_file(path, access == Access::random ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL);
    if (access == Access::single_pass && opened.facts.orientation != 1) {
        // Turning reads rows out of order.
        opened = _open_file(path, VIPS_ACCESS_RANDOM);
    }
    auto impl = std::make_shared<Impl>();
    impl->source = path;
    impl->transparency_key = opened.facts.has_transparency_key;
    impl->file_mode = opened.facts.mode;
    impl->image = opened.facts.orientation == 1
                      ? opened.image
                      : _vips(path, [&] { return opened.image.autorot(); });
    return Image(std::move(impl));
}

Image Image::solid(int width, int height, Rgb colour) {
    _ensure_vips();
    _check_pixel_limit(width, height, QString());
    auto impl = std::make_shared<Impl>();
    impl->image = _vips(QString(), [&] {
        return _copy_with_interpretation(
            VImage::black(width, height)
                .new_from_image(
                    std::vector<double>{double(colour[0]), double(colour[1]), double(colour[2])}),
            VIPS_INTERPRETATION_sRGB);
    });
    return Image(std::move(impl));
}

int Image::width() const { return impl_->image.width(); }
int Image::height() const { return impl_->image.height(); }
int Image::bands() const { return impl_->image.bands(); }

QString Image::mode() const {
    return impl_->file_mode.isEmpty() ? _layout_mode(impl_->image) : impl_->file_mode;
}

int Image::sample_bytes() const {
    switch (impl_->image.format()) {
        case VIPS_FORMAT_UCHAR:
            return 1;
        case VIPS_FORMAT_USHORT:
            return 2;
        default:
            return 0;
    }
}

bool Image::has_alpha() const { return impl_->image.has_alpha(); }
bool Image::has_transparency_key() const { return impl_->transparency_key; }
QByteArray Image::icc_profile() const { return _icc_of(impl_->image); }

std::vector<double> Image::pixel(int x, int y) const {
    return _vips(impl_->source, [&] { return impl_->image.getpoint(x, y); });
}

Image Image::to_rgb() const {
    auto impl = std::make_shared<Impl>();
    impl->source = impl_->source;
    impl->image = _vips(impl_->source, [&] { return _without_profile(_as_rgb8(impl_->image)); });
    return Image(std::move(impl));
}

Image Image::to_rgba() const {
    auto impl = std::make_shared<Impl>();
    impl->source = impl_->source;
    impl->image = _vips(impl_->source, [&] {
        const VImage& in = impl_->image;
        if (in.bands() == 4 && in.format() == VIPS_FORMAT_UCHAR && in.has_alpha()) {
            return _without_profile(in);  // already 8-bit RGBA
        }
        const VImage rgb = _as_rgb8(in);
        const VImage alpha =
            in.has_alpha()
                ? _alpha8(in[in.bands() - 1])
                : VImage::black(in.width(), in.height()).new_from_image(std::vector<double>{255.0});
        return _without_profile(rgb.bandjoin(alpha));
    });
    return Image(std::move(impl));
}

Image Image::flattened(Rgb background) const {
    const Image rgba = to_rgba();
    // One pass in integers: alpha × colour + (255 − alpha) × background, divided by 255 and
    // rounded half up, so a fully transparent pixel is exactly the background.
    return rgba.converted_pixels(
        3, [background](const void* in, std::uint8_t* out, std::size_t count) {
            const auto* p = static_cast<const std::uint8_t*>(in);
            for (std::size_t i = 0; i < count; ++i, p += 4, out += 3) {
                const std::uint32_t alpha = p[3];
                for (int b = 0; b < 3; ++b) {
                    const std::uint32_t mixed = p[b] * alpha + background[b] * (255 - alpha);
                    out[b] = std::uint8_t((2 * mixed + 255) / 510);
                }
            }
        });
}

Image Image::resized(int width, int height) const {
    if (width < 1 || height < 1) {
        throw LibraryError(
            QStringLiteral("Недопустимый размер изображения: %1 × %2.").arg(width).arg(height));
    }
    _check_pixel_limit(width, height, QString());
    if (width == this->width() && height == this->height()) return *this;
    auto impl = std::make_shared<Impl>();
    impl->source = impl_->source;
    impl->image = _vips(impl_->source, [&] {
        VImage in = impl_->image;
        if (in.format() != VIPS_FORMAT_UCHAR) in = _as_rgb8(in);
        const double hshrink = double(in.width()) / width;
        const double vshrink = double(in.height()) / height;
        if (hshrink >= 1.0 && vshrink >= 1.0) {
            // Shrinking streams through libvips' own Lanczos reduction, which keeps memory low.
            VImage out =
                in.reduce(hshrink, vshrink,
                          VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3)->set("gap", 0.0));
            if (out.width() == width && out.height() == height) return out;
        }
        return _lanczos_resize(in, width, height);
    });
    return Image(std::move(impl));
}

Image Image::pasted(const Image& picture, int x, int y) const {
    auto impl = std::make_shared<Impl>();
    impl->source = picture.impl_->source;
    impl->image = _vips(impl->source, [&] {
        return _copy_with_interpretation(
            _as_rgb8(impl_->image).insert(_as_rgb8(picture.impl_->image), x, y),
            VIPS_INTERPRETATION_sRGB);
    });
    return Image(std::move(impl));
}

Image Image::converted_pixels(int out_bands, const PixelConverter& convert) const {
    if (sample_bytes() == 0 || (out_bands != 3 && out_bands != 4)) {
        throw LibraryError(
            QStringLiteral("Ошибка библиотеки изображений: этот вид пикселей не преобразуется."));
    }
    auto impl = std::make_shared<Impl>();
    impl->source = impl_->source;
    impl->image = _vips(impl_->source, [&] { return _mapped(impl_->image, out_bands, convert); });
    return Image(std::move(impl));
}

Image Image::materialized() const {
    auto impl = std::make_shared<Impl>(*impl_);
    impl->image = _vips(impl_->source, [&] { return impl_->image.copy_memory(); });
    return Image(std::move(impl));
}

QByteArray Image::jpeg(int quality, const QByteArray& icc_profile) const {
    QByteArray encoded = _vips(impl_->source, [&] {
        const VImage rgb =
            _copy_with_interpretation(_as_rgb8(impl_->image), VIPS_INTERPRETATION_sRGB);
        // Stripped: libvips would otherwise add an EXIF block of its own. The JFIF header and
        // the profile are put back below.
        VipsBlob* blob = rgb.jpegsave_buffer(VImage::option()
                                                 ->set("Q", quality)
                                                 ->set("optimize_coding", true)
                                                 ->set("interlace", false)
                                                 ->set("subsample_mode", VIPS_FOREIGN_SUBSAMPLE_ON)
                                                 ->set("strip", true));
        size_t length = 0;
        const void* data = vips_blob_get(blob, &length);
        QByteArray bytes(static_cast<const char*>(data), qsizetype(length));
        vips_area_unref(reinterpret_cast<VipsArea*>(blob));
        return bytes;
    });
    if (encoded.size() < 4 || uchar(encoded[0]) != 0xFF || uchar(encoded[1]) != 0xD8) {
        throw LibraryError(
            QStringLiteral("Ошибка библиотеки изображений: кодировщик JPEG вернул "
                           "повреждённые данные."));
    }
    QByteArray header = JFIF_SEGMENT;
    if (!icc_profile.isEmpty()) header += _icc_segments(icc_profile);
    encoded.insert(2, header);
    return encoded;
}

}  // namespace vornax
