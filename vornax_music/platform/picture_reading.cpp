#include "vornax_music/platform/picture_reading.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>
#include <zbar.h>

#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/image.h"
#include "vornax_music/platform/image_vips.h"

namespace vornax {

namespace {

using image_detail::VImage;

struct Grey {
    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
};

// The picture as 8-bit grey, turned by its orientation, transparency laid on white, its longer
// side at most READING_SIDE.
Grey _grey(const QString& path) {
    // Checks the file and the pixel limit before anything is decoded.
    read_image_facts(path);
    image_detail::_ensure_vips();
    const QString shown = image_detail::_shown(path);
    return image_detail::_vips(shown, [&] {
        VImage image = VImage::thumbnail(
            path.toUtf8().constData(), READING_SIDE,
            VImage::option()->set("height", READING_SIDE)->set("size", VIPS_SIZE_DOWN));
        if (image.has_alpha()) {
            image = image.flatten(VImage::option()->set("background", std::vector<double>{255.0}));
        }
        image = image.colourspace(VIPS_INTERPRETATION_B_W);
        if (image.bands() > 1) image = image.extract_band(0);
        image = image.cast(VIPS_FORMAT_UCHAR);
        std::size_t size = 0;
        void* memory = image.write_to_memory(&size);
        Grey grey;
        grey.width = image.width();
        grey.height = image.height();
        const auto* bytes = static_cast<const unsigned char*>(memory);
        grey.pixels.assign(bytes, bytes + size);
        g_free(memory);
        return grey;
    });
}

double _deviation(const Grey& grey) {
    double sum = 0;
    double squares = 0;
    for (const unsigned char v : grey.pixels) {
        sum += v;
        squares += double(v) * v;
    }
    const double n = double(grey.pixels.size());
    if (n == 0) return 0;
    const double mean = sum / n;
    return std::sqrt(std::max(0.0, squares / n - mean * mean));
}

// A line of pixels is flat when its levels stay within 3 of its mean, and it belongs to an edge
// band when that mean is within 3 of the edge's own. The depth of the band and its level.
std::pair<int, double> _flat_band(const Grey& grey, bool rows, bool from_start) {
    const int lines = rows ? grey.height : grey.width;
    const int length = rows ? grey.width : grey.height;
    const auto level = [&](int line, int i) {
        const int x = rows ? i : line;
        const int y = rows ? line : i;
        return int(grey.pixels[std::size_t(y) * grey.width + x]);
    };
    std::optional<double> edge_mean;
    int depth = 0;
    for (int k = 0; k < lines; ++k) {
        const int line = from_start ? k : lines - 1 - k;
        double sum = 0;
        int low = 255;
        int high = 0;
        for (int i = 0; i < length; ++i) {
            const int v = level(line, i);
            sum += v;
            low = std::min(low, v);
            high = std::max(high, v);
        }
        const double mean = sum / length;
        if (high - mean > 3 || mean - low > 3) break;
        if (!edge_mean) edge_mean = mean;
        if (std::abs(mean - *edge_mean) > 3) break;
        ++depth;
    }
    return {depth, edge_mean.value_or(0.0)};
}

// Sides with a white frame: a flat near-white band (230 or more) of at least 3 % of the side,
// brighter by more than 40 than the picture inside the bands. A plain background around
// lettering is no frame: its level is the picture's own.
int _flat_sides(const Grey& grey) {
    const auto top = _flat_band(grey, true, true);
    const auto bottom = _flat_band(grey, true, false);
    const auto left = _flat_band(grey, false, true);
    const auto right = _flat_band(grey, false, false);
    const int x0 = left.first;
    const int x1 = grey.width - right.first;
    const int y0 = top.first;
    const int y1 = grey.height - bottom.first;
    if (x1 <= x0 || y1 <= y0) return 0;
    double sum = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) sum += grey.pixels[std::size_t(y) * grey.width + x];
    }
    const double inside = sum / (double(x1 - x0) * (y1 - y0));
    int sides = 0;
    for (const auto& [band, side] : {std::pair{top, grey.height}, std::pair{bottom, grey.height},
                                     std::pair{left, grey.width}, std::pair{right, grey.width}}) {
        if (band.first >= std::max(1, int(std::ceil(side * 0.03))) && band.second >= 230.0 &&
            band.second - inside > 40.0) {
            ++sides;
        }
    }
    return sides;
}

QStringList _codes(Grey& grey) {
    zbar::ImageScanner scanner;
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 1);
    zbar::Image image(unsigned(grey.width), unsigned(grey.height), "Y800", grey.pixels.data(),
                      grey.pixels.size());
    scanner.scan(image);
    QStringList out;
    for (auto symbol = image.symbol_begin(); symbol != image.symbol_end(); ++symbol) {
        out.append(QString::fromStdString(symbol->get_type_name()) + QStringLiteral(": ") +
                   QString::fromStdString(symbol->get_data()));
    }
    return out;
}

std::vector<ReadWord> _words(const Grey& grey, const QString& path) {
    tesseract::TessBaseAPI api;
    if (api.Init(nullptr, "rus+eng") != 0) {
        throw LibraryError(QStringLiteral(
            "Не найдены языковые данные распознавания текста (tesseract, rus и eng): надписи на "
            "обложке не проверены."));
    }
    // Sparse text: cover lettering stands in scattered blocks, not in a page of lines.
    api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
    api.SetImage(grey.pixels.data(), grey.width, grey.height, 1, grey.width);
    if (api.Recognize(nullptr) != 0) {
        throw LibraryError(
            QStringLiteral("Текст на картинке «%1» не распознан.").arg(image_detail::_shown(path)));
    }
    std::vector<ReadWord> out;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
        do {
            const std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
            if (!text) continue;
            const QString word = QString::fromUtf8(text.get()).trimmed();
            if (!word.isEmpty()) out.push_back({word, it->Confidence(tesseract::RIL_WORD)});
        } while (it->Next(tesseract::RIL_WORD));
    }
    return out;
}

}  // namespace

PictureReading read_picture(const QString& path) {
    Grey grey = _grey(path);
    PictureReading reading;
    reading.grey_deviation = _deviation(grey);
    reading.flat_sides = _flat_sides(grey);
    reading.codes = _codes(grey);
    reading.words = _words(grey, path);
    return reading;
}

}  // namespace vornax
