#include "vornax_music/services/upgrade/exporter.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <exception>

#include "vornax_music/domain/naming.h"
#include "vornax_music/platform/brand.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/files.h"
#include "vornax_music/platform/number_format.h"
#include "vornax_music/platform/paths.h"
#include "vornax_music/services/checksum_service.h"
#include "vornax_music/services/cover_normalizer.h"
#include "vornax_music/services/metadata_writer.h"
#include "vornax_music/services/output_verifier.h"
#include "vornax_music/services/upgrade/analyzer.h"
#include "vornax_music/services/upgrade/export_request.h"
#include "vornax_music/services/upgrade/renderer.h"

namespace vornax::upgrade {

namespace {

Json _text_map(const TextMap& map) {
    Json out = Json::object();
    for (const auto& [key, value] : map) out[to_std(key)] = to_std(value);
    return out;
}

// The same error kind with `extra` after its message.
[[noreturn]] void _rethrow_with(const std::exception& error, const QString& extra) {
    const auto* own = dynamic_cast<const KrtError*>(&error);
    if (!own) {
        throw ProcessingError(QString::fromUtf8(error.what()) + QLatin1Char(' ') + extra);
    }
    const QString message = own->message() + QLatin1Char(' ') + extra;
    // Most derived kinds first.
    if (dynamic_cast<const RenderCancelled*>(own)) throw RenderCancelled(message);
    if (dynamic_cast<const AnalysisCancelled*>(own)) throw AnalysisCancelled(message);
    if (dynamic_cast<const BuildCancelled*>(own)) throw BuildCancelled(message);
    if (dynamic_cast<const UnsupportedTagFormat*>(own)) throw UnsupportedTagFormat(message);
    if (dynamic_cast<const InvalidInputError*>(own)) throw InvalidInputError(message);
    if (dynamic_cast<const ToolTimeoutError*>(own)) throw ToolTimeoutError(message);
    if (dynamic_cast<const FileSystemError*>(own)) throw FileSystemError(message);
    if (dynamic_cast<const LibraryError*>(own)) throw LibraryError(message);
    throw ProcessingError(message);
}

// Removes an unfinished output root; an error it cannot remove reaches the caller behind the
// failure that made the export stop.
[[noreturn]] void _abandon(const QString& root, std::exception_ptr failure) {
    QDir(root).removeRecursively();
    if (!QFileInfo::exists(root)) std::rethrow_exception(failure);
    const QString extra = QStringLiteral("Не удалось удалить незавершённую папку результата %1.")
                              .arg(QDir::toNativeSeparators(root));
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        _rethrow_with(error, extra);
    }
}

UpgradeExportResult _export(const UpgradeExportRequest& request, const ProgressCallback& progress,
                            const CancelCallback& cancelled) {
    if (request.formats.isEmpty()) {
        throw InvalidInputError(QStringLiteral("Выберите хотя бы один формат экспорта."));
    }
    // The same rule as the page's and the command line's check, in the exporter's own words for
    // a request that reaches it unchecked.
    if (mp3_lacks_cover(request.formats, request.cover_source)) {
        throw InvalidInputError(QStringLiteral("Для публикационного MP3 добавьте обложку."));
    }
    if (same_path(request.source, request.output_dir)) {
        throw InvalidInputError(
            QStringLiteral("Выходная папка не должна совпадать с исходным файлом."));
    }
    const qint64 need = QFileInfo(request.source).size() *
                        std::max<qint64>(2, 2 * static_cast<qint64>(request.formats.size()));
    const std::optional<std::int64_t> free = free_space_bytes(request.output_dir);
    if (!free) {
        throw InvalidInputError(QStringLiteral("Выходная папка не найдена или недоступна: %1")
                                    .arg(QDir::toNativeSeparators(request.output_dir)));
    }
    if (*free < need + FREE_SPACE_RESERVE_BYTES) {
        throw ProcessingError(
            QStringLiteral("Недостаточно свободного места для безопасного рендера."));
    }
    const QString source_digest = sha256_file(request.source);

    const QString root = detail::unique_root(request, QDateTime::currentDateTime());
    const QFileInfo root_info(root);
    if (!QDir().mkpath(root_info.absolutePath()) ||
        !QDir(root_info.absolutePath()).mkdir(root_info.fileName())) {
        throw FileSystemError(QStringLiteral("Не удалось создать папку результата %1.")
                                  .arg(QDir::toNativeSeparators(root)));
    }
    UpgradeExportResult result;
    result.output_dir = root;
    QStringList warnings = request.plan.warnings;

    try {
        std::optional<QByteArray> cover_bytes;
        std::optional<QString> cover_path;
        if (request.cover_source) {
            const QString destination = QDir(root).filePath(QStringLiteral("cover.jpg"));
            const NormalizedCover cover =
                CoverNormalizer().normalize(*request.cover_source, destination);
            cover_bytes = cover.data;
            cover_path = destination;
            warnings += cover.warnings;
            result.created_files << destination;
        }

        const QString output_name = safe_component(
            QStringLiteral("%1 - %2").arg(request.track.artist, request.track.title));
        Json first_pass = Json::object();
        Json attempts = Json::object();
        Json final_measurements = Json::object();
        const qsizetype count = request.formats.size();
        for (qsizetype index = 0; index < count; ++index) {
            const QString& format_id = request.formats[index];
            if (is_cancelled(cancelled)) {
                throw RenderCancelled(QStringLiteral("Экспорт отменён пользователем."));
            }
            const ExportFormat* format = export_format(format_id);
            if (!format) {
                throw InvalidInputError(QStringLiteral("Неизвестный формат: %1").arg(format_id));
            }
            const QString label = QString::fromUtf8(format->label);
            const QString destination = QDir(root).filePath(output_name + QLatin1Char('.') +
                                                            QLatin1String(format->extension));
            const QString file_name = QFileInfo(destination).fileName();
            const double base = RENDER_PROGRESS_SHARE * static_cast<double>(index) / count;
            const double span = static_cast<double>(RENDER_PROGRESS_SHARE) / count;

            const detail::PeakRetryOutcome accepted = detail::render_within_true_peak(
                format_id, label, file_name, request.plan, request.analysis,
                [&](const ProcessingPlan& render_plan, int attempt) {
                    const double start = base + (attempt - 1) / 3.0 * span;
                    const double size = span / 3.0;
                    const ProgressCallback mapped = [&](int value, const QString& message) {
                        report(progress, static_cast<int>(std::floor(start + value / 100.0 * size)),
                               label + QStringLiteral(": ") + message);
                    };
                    return AudioProcessor()
                        .render(RenderJob{request.source, destination, format_id, render_plan},
                                mapped, cancelled)
                        .loudness_measurement;
                },
                [&] { return AudioAnalyzer().analyze(destination, {}, cancelled); });
            warnings += accepted.warnings;
            report(progress, static_cast<int>(std::floor(base + span)),
                   label + QStringLiteral(": пики проверены"));

            MetadataWriter().write(destination, request.track, request.release, cover_bytes);
            const OutputVerification verification =
                OutputVerifier().verify(destination, request.track, request.release, cover_bytes,
                                        cover_path, cancelled, format_id == u"mp3");
            if (!verification.ok()) {
                throw ProcessingError(QStringLiteral("Файл %1 не сохранён: %2.")
                                          .arg(file_name, verification.failure_summary()));
            }
            result.created_files << destination;
            result.verifications.push_back(verification.to_dict());
            const std::string key = to_std(format_id);
            final_measurements[key] = accepted.analysis.to_dict();
            first_pass[key] = _text_map(accepted.loudness_measurement);
            attempts[key] = accepted.attempts;
        }

        if (sha256_file(request.source) != source_digest) {
            throw ProcessingError(QStringLiteral("Исходный файл изменился во время обработки."));
        }

        Json report_json = Json::object();
        report_json["schema"] = 1;
        report_json["krt_version"] = to_std(brand::VERSION);
        report_json["source_sha256"] = to_std(source_digest);
        report_json["source_file"] = to_std(QFileInfo(request.source).fileName());
        report_json["source_analysis"] = request.analysis.to_dict();
        report_json["processing_plan"] = request.plan.to_dict();
        report_json["first_pass_measurements"] = first_pass;
        report_json["true_peak_attempts"] = attempts;
        report_json["final_measurements"] = final_measurements;
        Json warning_list = Json::array();
        for (const QString& warning : warnings) warning_list.push_back(to_std(warning));
        report_json["warnings"] = warning_list;
        report_json["output_verification"] = Json(result.verifications);
        report_json["original_unchanged"] = true;

        const QString report_path = QDir(root).filePath(QStringLiteral("processing-report.json"));
        write_text_file_atomic(report_path, json_text(report_json),
                               partial_path(report_path, KRT_PART_MARK, PartialExtension::LAST));
        result.created_files << report_path;
        result.report_path = report_path;
    } catch (...) {
        _abandon(root, std::current_exception());
    }
    report(progress, 100, QStringLiteral("Экспорт и повторная проверка завершены"));
    return result;
}

}  // namespace

double duration_tolerance_seconds(double source_duration) {
    return std::max(MIN_DURATION_TOLERANCE_SECONDS,
                    std::min(MAX_DURATION_TOLERANCE_SECONDS,
                             DURATION_RELATIVE_TOLERANCE * std::max(0.0, source_duration)));
}

std::optional<double> next_true_peak_ceiling(double current_ceiling_db, double delivery_ceiling_db,
                                             double measured_true_peak_db) {
    if (measured_true_peak_db <= delivery_ceiling_db + TRUE_PEAK_TOLERANCE_DB) return std::nullopt;
    const double overshoot = measured_true_peak_db - delivery_ceiling_db;
    const double corrected = current_ceiling_db - overshoot - TRUE_PEAK_SAFETY_MARGIN_DB;
    return std::max(MIN_RENDER_CEILING_DB, std::min(current_ceiling_db - 0.1, corrected));
}

namespace detail {

QString unique_root(const UpgradeExportRequest& request, const QDateTime& now) {
    const QDir folder(request.output_dir);
    const QString base = safe_component(
        QStringLiteral("%1 - %2 — KR-T Upgrade").arg(request.track.artist, request.track.title));
    const auto taken = [&](const QString& name) {
        // A dangling link is taken too: the folder could not be created over it.
        const QFileInfo info(folder.filePath(name));
        return info.exists() || info.isSymLink();
    };
    if (!taken(base)) return folder.filePath(base);
    const QString stamped =
        base + QStringLiteral(" — ") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString candidate = stamped;
    for (int n = 2; taken(candidate); ++n) candidate = stamped + QStringLiteral("-%1").arg(n);
    return folder.filePath(candidate);
}

PeakRetryOutcome render_within_true_peak(const QString& format_id, const QString& label,
                                         const QString& file_name, const ProcessingPlan& plan,
                                         const AnalysisResult& source_analysis,
                                         const RenderAttempt& render,
                                         const MeasureAttempt& measure) {
    const double delivery = plan.true_peak_db;
    ProcessingPlan render_plan = plan;
    render_plan.true_peak_db =
        format_id == u"mp3" ? std::min(delivery, MP3_MAX_INTERNAL_CEILING_DB) : delivery;

    PeakRetryOutcome out;
    for (int attempt = 1; attempt <= MAX_TRUE_PEAK_ATTEMPTS; ++attempt) {
        out.loudness_measurement = render(render_plan, attempt);
        out.analysis = measure();
        const AnalysisResult& result = out.analysis;
        Json record = Json::object();
        record["attempt"] = attempt;
        record["internal_ceiling_db"] = render_plan.true_peak_db;
        record["delivery_ceiling_db"] = delivery;
        record["measured_true_peak_db"] = result.true_peak_db;
        out.attempts.push_back(std::move(record));

        if (result.nan_count != 0 || result.inf_count != 0) {
            throw ProcessingError(QStringLiteral("В результате обнаружены NaN/Inf samples."));
        }
        if (result.channels != source_analysis.channels) {
            throw ProcessingError(QStringLiteral("Количество каналов результата изменилось."));
        }
        const double difference = std::abs(result.duration - source_analysis.duration);
        const double tolerance = duration_tolerance_seconds(source_analysis.duration);
        if (difference > tolerance) {
            throw ProcessingError(
                QStringLiteral("Длительность готового файла отличается от исходника: исходник "
                               "%1 с, результат %2 с, разница %3 с (допустимо %4 с). Файл не "
                               "сохранён.")
                    .arg(fixed(source_analysis.duration, 3), fixed(result.duration, 3),
                         fixed(difference, 3), fixed(tolerance, 3)));
        }
        const std::optional<double> next =
            next_true_peak_ceiling(render_plan.true_peak_db, delivery, result.true_peak_db);
        if (!next) return out;
        if (attempt == MAX_TRUE_PEAK_ATTEMPTS) {
            throw ProcessingError(
                QStringLiteral("Не удалось безопасно ограничить пики %1 после %2 попыток.")
                    .arg(file_name)
                    .arg(MAX_TRUE_PEAK_ATTEMPTS));
        }
        out.warnings << QStringLiteral(
                            "%1: true peak %2 dBTP был выше %3 dBTP; выполнен повторный рендер с "
                            "внутренним ceiling %4 dBTP.")
                            .arg(label, fixed(result.true_peak_db, 2), fixed(delivery, 2),
                                 fixed(*next, 2));
        render_plan.true_peak_db = *next;
    }
    return out;  // not reached: the last attempt either returns or throws
}

}  // namespace detail

UpgradeExportResult AudioExporter::export_upgrade(const UpgradeExportRequest& request,
                                                  const ProgressCallback& progress,
                                                  const CancelCallback& cancelled) {
    return queue.run([&] { return _export(request, progress, cancelled); });
}

}  // namespace vornax::upgrade
