#include "vornax_music/services/cover_normalizer.h"

#include <lcms2.h>

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/files.h"

namespace vornax {

namespace {

using ProfileHandle = std::unique_ptr<void, decltype(&cmsCloseProfile)>;
using TransformHandle = std::shared_ptr<void>;

// The built-in sRGB profile of LittleCMS, serialised once. LittleCMS stamps the creation time
// into the header; it is pinned to 2000-01-01 00:00:00 so the same picture always gives the same
// cover bytes.
const QByteArray& _srgb_profile_bytes() {
    static const QByteArray bytes = [] {
        const ProfileHandle profile(cmsCreate_sRGBProfile(), &cmsCloseProfile);
        cmsUInt32Number length = 0;
        if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &length) || length < 128) {
            throw LibraryError(QStringLiteral(
                "Не удалось подготовить профиль sRGB: LittleCMS не сохранил профиль."));
        }
        QByteArray out(qsizetype(length), '\0');
        if (!cmsSaveProfileToMem(profile.get(), out.data(), &length)) {
            throw LibraryError(QStringLiteral(
                "Не удалось подготовить профиль sRGB: LittleCMS не сохранил профиль."));
        }
        // Header bytes 24-35: year, month, day, hour, minute, second, each big-endian 16 bits.
        const unsigned char date[12] = {0x07, 0xD0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
        std::copy(std::begin(date), std::end(date), out.begin() + 24);
        return out;
    }();
    return bytes;
}

// Through the embedded profile to sRGB with LittleCMS, perceptual intent; nothing when the
// profile cannot be read or does not fit the pixels, or LittleCMS refuses the transform.
std::optional<Image> _icc_to_srgb(const Image& image, const QByteArray& icc) {
    const int sample_bytes = image.sample_bytes();
    if (sample_bytes == 0) return std::nullopt;
    const bool alpha = image.has_alpha();
    const int colour_bands = image.bands() - (alpha ? 1 : 0);
    cmsUInt32Number pixel_type = 0;
    cmsColorSpaceSignature expected{};
    if (image.mode() == QLatin1String("CMYK") && colour_bands == 4) {
        pixel_type = PT_CMYK;
        expected = cmsSigCmykData;
    } else if (colour_bands == 3) {
        pixel_type = PT_RGB;
        expected = cmsSigRgbData;
    } else if (colour_bands == 1) {
        pixel_type = PT_GRAY;
        expected = cmsSigGrayData;
    } else {
        return std::nullopt;
    }
    const ProfileHandle source(cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size())),
                               &cmsCloseProfile);
    if (!source || cmsGetColorSpace(source.get()) != expected) return std::nullopt;
    const ProfileHandle srgb(cmsCreate_sRGBProfile(), &cmsCloseProfile);
    if (!srgb) return std::nullopt;
    const cmsUInt32Number in_format = COLORSPACE_SH(pixel_type) | CHANNELS_SH(colour_bands) |
                                      EXTRA_SH(alpha ? 1 : 0) | BYTES_SH(sample_bytes);
    // No one-pixel cache, so the transform may run on several threads at once.
    const cmsUInt32Number flags = cmsFLAGS_NOCACHE | (alpha ? cmsFLAGS_COPY_ALPHA : 0);
    const TransformHandle transform(
        cmsCreateTransform(source.get(), in_format, srgb.get(), alpha ? TYPE_RGBA_8 : TYPE_RGB_8,
                           INTENT_PERCEPTUAL, flags),
        [](void* t) {
            if (t) cmsDeleteTransform(t);
        });
    if (!transform) return std::nullopt;
    return image.converted_pixels(alpha ? 4 : 3,
                                  [transform](const void* in, std::uint8_t* out, std::size_t n) {
                                      cmsDoTransform(transform.get(), in, out, cmsUInt32Number(n));
                                  });
}

// The largest size of the same proportions inside `target` × `target`. The quotient comes first
// in double precision, the product is rounded half to even; never below one pixel, so a hairline
// picture still has a row.
std::pair<int, int> _fitted_size(int width, int height, int target) {
    if (width == height) return {target, target};
    if (width > height) {
        const double fitted = std::nearbyint(double(height) / double(width) * target);
        return {target, std::max(1, int(fitted))};
    }
    const double fitted = std::nearbyint(double(width) / double(height) * target);
    return {std::max(1, int(fitted)), target};
}

}  // namespace

CoverNormalizer::CoverNormalizer(int target_size, Rgb background, int quality, qint64 max_bytes)
    : target_size_(target_size), background_(background), quality_(quality), max_bytes_(max_bytes) {
    if (target_size < 1) {
        throw InvalidInputError(
            QStringLiteral("Размер обложки должен быть не меньше 1 пикселя, задано %1.")
                .arg(target_size));
    }
    if (quality < MIN_QUALITY || quality > 100) {
        throw InvalidInputError(
            QStringLiteral("Качество JPEG обложки должно быть от %1 до 100, задано %2.")
                .arg(MIN_QUALITY)
                .arg(quality));
    }
    if (max_bytes < 1) {
        throw InvalidInputError(
            QStringLiteral("Предел размера обложки должен быть положительным, задано %1.")
                .arg(max_bytes));
    }
}

Image CoverNormalizer::_to_srgb(const Image& image) {
    const QByteArray icc = image.icc_profile();
    if (!icc.isEmpty()) {
        if (std::optional<Image> converted = _icc_to_srgb(image, icc)) return *converted;
    }
    // Without a usable profile: the plain conversion. A transparency key is already held in
    // the alpha channel, so it survives into RGBA.
    return image.has_alpha() ? image.to_rgba() : image.to_rgb();
}

Image CoverNormalizer::_flatten(const Image& image) const {
    if (!image.has_alpha() && !image.has_transparency_key()) return image.to_rgb();
    return image.flattened(background_);
}

Image CoverNormalizer::_square_canvas(const Image& source) const {
    const int t = target_size_;
    const Image opaque = _flatten(_to_srgb(source));
    const auto [fitted_width, fitted_height] =
        _fitted_size(source.source_width(), source.source_height(), t);
    // resized() leaves a picture that already has the fitted size as it is.
    const Image fitted = opaque.resized(fitted_width, fitted_height);
    return Image::solid(t, t, background_)
        .pasted(fitted, (t - fitted_width) / 2, (t - fitted_height) / 2);
}

std::optional<QString> small_cover_warning(int width, int height, int target_size) {
    if (std::min(width, height) >= target_size) return std::nullopt;
    return QStringLiteral("Исходная обложка %1×%2 меньше %3×%3; увеличение может снизить резкость.")
        .arg(width)
        .arg(height)
        .arg(target_size);
}

QStringList small_or_transparent_cover_warnings(const ImageFacts& facts, int target_size) {
    // Orientations 5 to 8 turn the picture a quarter: the normalised cover sees it upright.
    const bool turned = facts.orientation >= 5;
    QStringList warnings;
    if (const std::optional<QString> small =
            small_cover_warning(turned ? facts.height : facts.width,
                                turned ? facts.width : facts.height, target_size)) {
        warnings << *small;
    }
    if (facts.has_alpha || facts.has_transparency_key) warnings << TRANSPARENT_COVER_WARNING;
    return warnings;
}

NormalizedCover CoverNormalizer::encode(const QString& source_path) const {
    // Every step below reads the source once, front to back; a very large picture is shrunk
    // while it is read.
    const Image source = Image::open_to_fit(source_path, target_size_, Image::Access::single_pass);
    const int width = source.source_width();
    const int height = source.source_height();
    const int t = target_size_;

    QStringList warnings;
    if (const std::optional<QString> small = small_cover_warning(width, height, t)) {
        warnings << *small;
    }
    if (width != height) {
        warnings << QStringLiteral(
            "Обложка не квадратная; она вписана в квадрат без искажения пропорций.");
    }
    if (source.mode() == QLatin1String("CMYK")) {
        warnings << QStringLiteral("CMYK преобразован в совместимую копию sRGB.");
    }
    if (source.has_alpha() || source.has_transparency_key()) {
        warnings << TRANSPARENT_COVER_WARNING;
    }

    // Computed once: the quality loop encodes the same pixels again.
    const Image canvas = _square_canvas(source).materialized();

    QByteArray data;
    for (int quality = quality_; quality >= MIN_QUALITY; quality -= QUALITY_STEP) {
        data = canvas.jpeg(quality, _srgb_profile_bytes());
        if (data.size() <= max_bytes_) break;
    }
    if (data.size() > max_bytes_) {
        throw InvalidInputError(
            QStringLiteral("Нормализованная обложка больше %1 МБ.").arg(max_bytes_ / 1048576));
    }

    NormalizedCover cover;
    cover.data = data;
    cover.width = t;
    cover.height = t;
    cover.source_width = width;
    cover.source_height = height;
    cover.warnings = warnings;
    return cover;
}

NormalizedCover CoverNormalizer::save(NormalizedCover cover, const QString& destination) {
    const QString folder = QFileInfo(destination).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw FileSystemError(
            QStringLiteral("Не удалось создать папку «%1».").arg(QDir::toNativeSeparators(folder)));
    }
    write_file_atomic(destination, cover.data);
    cover.path = destination;
    return cover;
}

NormalizedCover CoverNormalizer::normalize(const QString& source_path,
                                           const QString& destination) const {
    return save(encode(source_path), destination);
}

}  // namespace vornax
