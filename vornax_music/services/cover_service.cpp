/*
 * Reads a cover file's header facts and turns them into findings, and makes a cover JPEG.
 * inspect_cover takes the facts from read_image_facts and rejects any format outside
 * COVER_IMAGE_FORMATS. validate_cover builds on it: a read failure becomes a single error finding,
 * otherwise it returns warnings in a fixed order. make_cover_jpeg hands the work to
 * CoverNormalizer.
 */
#include "vornax_music/services/cover_service.h"

#include <QFileInfo>
#include <algorithm>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/formats.h"

namespace vornax {

namespace {

// Recommended shortest edge for the universal package; fixed here, not the normaliser's size.
constexpr int RECOMMENDED_EDGE = 3000;

const QString COVER_FIELD = QStringLiteral("cover");
const QString WARNING = QStringLiteral("warning");

}  // namespace

CoverInfo inspect_cover(const QString& path) {
    const ImageFacts facts = read_image_facts(path);
    // The image library reads more formats than a cover may be in.
    if (!COVER_IMAGE_FORMATS.contains(facts.format)) {
        throw LibraryError(QStringLiteral("Файл «%1» — изображение %2; обложка может быть только в "
                                          "формате %3.")
                               .arg(QFileInfo(path).fileName(), facts.format,
                                    cover_formats_text()));
    }
    CoverInfo info;
    info.width = facts.width;
    info.height = facts.height;
    info.mode = facts.mode;
    // The size is the file's length on disk, taken separately from the header read.
    info.size = QFileInfo(path).size();
    info.has_alpha = facts.has_alpha;
    info.is_cmyk = facts.mode == QLatin1String("CMYK");
    return info;
}

std::vector<Issue> validate_cover(const QString& path, ValidationProfile profile,
                                  [[maybe_unused]] bool allow_cmyk) {
    CoverInfo info;
    // Both kinds of read failure return one error finding straight away, so none of the warnings
    // below is checked for that file.
    try {
        info = inspect_cover(path);
    } catch (const FileSystemError& error) {
        return {Issue(QStringLiteral("error"),
                      QStringLiteral("Обложка не читается: %1").arg(error.message()), COVER_FIELD)};
    } catch (const LibraryError& error) {
        return {Issue(QStringLiteral("error"),
                      QStringLiteral("Обложка не читается: %1").arg(error.message()), COVER_FIELD)};
    }

    std::vector<Issue> issues;
    const QString w = QString::number(info.width);
    const QString h = QString::number(info.height);
    // For a 3000 × 2000 cover this gives one warning; a square cover gives none here.
    if (info.width != info.height) {
        issues.emplace_back(
            WARNING,
            QStringLiteral("Обложка %1 × %2 будет вписана в квадрат без искажения.").arg(w, h),
            COVER_FIELD);
    }
    // Only the universal profile checks the edge. For 2800 × 3200 the shorter edge, 2800, is below
    // 3000, so it warns; 3000 × 3000 passes.
    if (profile == ValidationProfile::UNIVERSAL &&
        std::min(info.width, info.height) < RECOMMENDED_EDGE) {
        issues.emplace_back(
            WARNING,
            QStringLiteral("Обложка %1 × %2. Для универсального пакета рекомендуется не менее "
                           "%3 × %3; перед увеличением будет показано предупреждение.")
                .arg(w, h, QString::number(RECOMMENDED_EDGE)),
            COVER_FIELD);
    }
    if (info.is_cmyk) {
        issues.emplace_back(
            WARNING, QStringLiteral("Обложка CMYK будет преобразована в безопасную копию sRGB."),
            COVER_FIELD);
    }
    if (info.has_alpha) {
        issues.emplace_back(WARNING,
                            QStringLiteral("Прозрачность обложки будет сведена на выбранный фон."),
                            QString());
    }
    return issues;
}

// The normaliser keeps its default quality and byte limit. normalize also writes the JPEG to
// destination, and its data field is returned.
QByteArray make_cover_jpeg(const QString& path, const QString& destination, Rgb background) {
    return CoverNormalizer(CoverNormalizer::DEFAULT_TARGET_SIZE, background)
        .normalize(path, destination)
        .data;
}

}  // namespace vornax
