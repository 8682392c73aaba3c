#include "vornax_music/services/upgrade/album_export.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <mutex>

#include "vornax_music/domain/naming.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/files.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/platform/parallel.h"

namespace vornax::upgrade {

namespace {

// A new album folder beneath `output_dir`: the plain name, else a time-stamped one.
QString _album_folder(const AlbumExportRequest& request) {
    const QString base = QDir(request.output_dir)
                             .filePath(safe_component(QStringLiteral("%1 - %2 — KR-T Album Upgrade")
                                                          .arg(request.artist, request.album)));
    QString candidate = base;
    if (QFileInfo::exists(candidate)) {
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        candidate = QStringLiteral("%1 — %2").arg(base, stamp);
        for (int n = 2; QFileInfo::exists(candidate); ++n) {
            candidate = QStringLiteral("%1 — %2-%3").arg(base, stamp).arg(n);
        }
    }
    const QFileInfo info(candidate);
    if (!QDir(info.absolutePath()).mkdir(info.fileName())) {
        throw FileSystemError(QStringLiteral("Не удалось создать папку альбома %1.")
                                  .arg(QDir::toNativeSeparators(candidate)));
    }
    return candidate;
}

Json _figures(const AnalysisResult& analysis) {
    Json out = Json::object();
    out["integrated_lufs"] = analysis.integrated_lufs;
    out["true_peak_db"] = analysis.true_peak_db;
    out["loudness_range"] = analysis.loudness_range;
    return out;
}

Json _album_figures(const AlbumAnalysis& album) {
    Json out = Json::object();
    out["integrated_lufs"] = album.integrated_lufs;
    out["true_peak_db"] = album.true_peak_db;
    return out;
}

// The delivered file of `format_id` among an export's files.
QString _delivered(const UpgradeExportResult& result, const QString& format_id) {
    const ExportFormat* format = export_format(format_id);
    for (const QString& file : result.created_files) {
        if (format && QFileInfo(file).suffix() == QLatin1String(format->extension)) return file;
    }
    throw ProcessingError(QStringLiteral("Экспорт трека не создал файл %1.").arg(format_id));
}

}  // namespace

AlbumExportResult export_album(const AlbumExportRequest& request, const ProgressCallback& progress,
                               const CancelCallback& cancelled) {
    const std::size_t count = request.tracks.size();
    if (count == 0 || request.plan.tracks.size() != count ||
        request.analysis.tracks.size() != count) {
        throw InvalidInputError(QStringLiteral("В альбоме нет треков."));
    }
    // Every track's choices are checked before anything is written.
    for (const ExportChoices& choices : request.tracks) check_export_choices(choices);

    AlbumExportResult result;
    result.output_dir = _album_folder(request);
    try {
        std::vector<AlbumTrack> delivered(count);
        result.tracks.resize(count);
        SharedCallbacks shared(progress, cancelled);
        std::vector<int> percents(count, 0);
        std::mutex percents_mutex;
        AudioExporter exporter;
        // One budget of heavy FFmpeg children for the whole album, however many tracks run at
        // once, and one cover made for all of them.
        Slots budget(worker_count());
        SharedCovers covers;
        std::vector<GatingBlocks> blocks(count);
        // One album is one export for the rest of the program: the queue is held once, and the
        // tracks run side by side within it.
        exporter.queue.run([&] {
            run_parallel(
                static_cast<int>(count), worker_count(),
                [&](int index, const CancelCallback& stop) {
                    const std::size_t i = static_cast<std::size_t>(index);
                    ExportChoices choices = request.tracks[i];
                    choices.output_dir = result.output_dir;
                    UpgradeExportRequest track_request = make_export_request(
                        choices, request.analysis.tracks[i].analysis, request.plan.tracks[i].plan);
                    track_request.track.number = index + 1;
                    const ProgressCallback track_progress = [&, i, title = choices.title](
                                                                int percent, const QString& message) {
                        if (request.track_progress) request.track_progress(index, percent, message);
                        int total = 0;
                        {
                            std::lock_guard lock(percents_mutex);
                            percents[i] = std::max(percents[i], percent);
                            for (int value : percents) total += value;
                        }
                        shared.report(total / static_cast<int>(count),
                                      QStringLiteral("%1: %2").arg(title, message));
                    };
                    result.tracks[i] = exporter.export_while_queued(
                        track_request, track_progress, stop, {&budget, &covers, &blocks[i]});
                    delivered[i] = {choices.title,
                                    _delivered(result.tracks[i], track_request.formats.front())};
                },
                [&] { return shared.cancelled(); });
        });
        // A cancel that came while the last tracks finished still stops the album: nothing of
        // it is kept.
        if (shared.cancelled()) {
            throw RenderCancelled(QStringLiteral("Экспорт отменён пользователем."));
        }
        // The first format's read-back measured each delivered file with its gating blocks: the
        // album after processing is gated over those, with no decode of its own.
        std::vector<AlbumTrackAnalysis> measured(count);
        for (std::size_t i = 0; i < count; ++i) {
            measured[i] = {delivered[i], result.tracks[i].final_analyses.front(), blocks[i]};
        }
        const AlbumAnalysis after = album_analysis_of(std::move(measured));

        Json report_json = Json::object();
        report_json["artist"] = to_std(request.artist);
        report_json["album"] = to_std(request.album);
        report_json["profile"] = to_std(display_text(request.plan.profile));
        report_json["intensity"] = to_std(display_text(request.plan.intensity));
        report_json["target_lufs"] = request.plan.target_lufs;
        report_json["true_peak_db"] = request.plan.true_peak_db;
        report_json["gain_db"] = request.plan.gain_db;
        report_json["album_before"] = _album_figures(request.analysis);
        report_json["album_after"] = _album_figures(after);
        Json tracks = Json::array();
        for (std::size_t i = 0; i < count; ++i) {
            Json track = Json::object();
            track["title"] = to_std(request.tracks[i].title);
            track["source"] = to_std(QDir::toNativeSeparators(request.tracks[i].source));
            track["output_dir"] = to_std(QDir::toNativeSeparators(result.tracks[i].output_dir));
            track["measured_file"] = to_std(QFileInfo(delivered[i].path).fileName());
            track["before"] = _figures(request.analysis.tracks[i].analysis);
            track["after"] = _figures(after.tracks[i].analysis);
            tracks.push_back(std::move(track));
        }
        report_json["tracks"] = std::move(tracks);
        Json warnings = Json::array();
        for (const QString& warning : request.plan.warnings) warnings.push_back(to_std(warning));
        report_json["warnings"] = std::move(warnings);

        result.report_path = QDir(result.output_dir).filePath(QStringLiteral("album-report.json"));
        write_text_file_atomic(result.report_path, json_text(report_json));
        report(progress, 100, QStringLiteral("Альбом экспортирован"));
        return result;
    } catch (...) {
        QDir(result.output_dir).removeRecursively();
        throw;
    }
}

}  // namespace vornax::upgrade
