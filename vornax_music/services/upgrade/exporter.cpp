#include "vornax_music/services/upgrade/exporter.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <functional>
#include <future>

#include "vornax_music/domain/naming.h"
#include "vornax_music/platform/brand.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/files.h"
#include "vornax_music/platform/number_format.h"
#include "vornax_music/platform/parallel.h"
#include "vornax_music/platform/paths.h"
#include "vornax_music/services/audio_probe.h"
#include "vornax_music/services/checksum_service.h"
#include "vornax_music/services/cover_normalizer.h"
#include "vornax_music/services/metadata_writer.h"
#include "vornax_music/services/output_verifier.h"
#include "vornax_music/services/upgrade/analyzer.h"
#include "vornax_music/services/upgrade/export_request.h"
#include "vornax_music/services/upgrade/loudness_meter.h"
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
    if (const auto* own = dynamic_cast<const KrtError*>(&error)) {
        own->rethrow_with(own->message() + QLatin1Char(' ') + extra);
    }
    throw ProcessingError(QString::fromUtf8(error.what()) + QLatin1Char(' ') + extra);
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

// Formats whose files hold the rendered samples without loss.
bool _lossless(const QString& id) { return id == u"wav24" || id == u"flac24"; }

// One chosen format on its way through the export.
struct _FormatWork {
    QString id;
    QString label;
    QString destination;
    QString file_name;
    detail::PeakRetryOutcome outcome;
    std::optional<OutputVerification> verification;  // of the file's last render
};

// One export of one track, in the steps of the upgrade's road: check the request, open the output
// root, make the cover beside the audio, probe and measure the source, plan the renders, render
// each group of formats, measure every file again (rendering it again under a lower ceiling while
// its true peak overshoots), tag and verify it, and write the report. Any failure removes the
// output root. Lives for one export; several run side by side for an album, sharing what
// `ExportTogether` gives.
class _TrackExport {
  public:
    _TrackExport(const UpgradeExportRequest& request, const ExportTogether& together,
                 const ProgressCallback& progress, const CancelCallback& cancelled)
        : request_(request),
          together_(together),
          progress_(progress),
          cancelled_(cancelled),
          own_budget_(worker_count()),
          budget_(together.budget ? *together.budget : own_budget_),
          covers_(together.covers ? *together.covers : own_covers_),
          shared_(progress, [this] { return cover_failed_.load() || is_cancelled(cancelled_); }),
          warnings_(request.plan.warnings) {}

    UpgradeExportResult run() {
        check_request();
        const QString source_digest = sha256_file(request_.source);
        open_root();
        try {
            start_cover();
            name_files();
            produce_audio();
            collect_results();
            if (sha256_file(request_.source) != source_digest) {
                throw ProcessingError(
                    QStringLiteral("Исходный файл изменился во время обработки."));
            }
            write_report(source_digest);
        } catch (...) {
            // The cover job writes into the root: it ends before the root goes.
            if (cover_job_.valid()) cover_job_.wait();
            _abandon(result_.output_dir, std::current_exception());
        }
        report(progress_, 100, QStringLiteral("Экспорт и повторная проверка завершены"));
        return result_;
    }

  private:
    // Refuses a request that cannot be exported, before anything is written.
    void check_request() const {
        if (request_.formats.isEmpty()) {
            throw InvalidInputError(QStringLiteral("Выберите хотя бы один формат экспорта."));
        }
        // The same rule as the page's and the command line's check, in the exporter's own words
        // for a request that reaches it unchecked.
        if (mp3_lacks_cover(request_.formats, request_.cover_source)) {
            throw InvalidInputError(QStringLiteral("Для публикационного MP3 добавьте обложку."));
        }
        if (same_path(request_.source, request_.output_dir)) {
            throw InvalidInputError(
                QStringLiteral("Выходная папка не должна совпадать с исходным файлом."));
        }
        const qint64 need =
            QFileInfo(request_.source).size() *
            std::max<qint64>(2, 2 * static_cast<qint64>(request_.formats.size()));
        const std::optional<std::int64_t> free = free_space_bytes(request_.output_dir);
        if (!free) {
            throw InvalidInputError(QStringLiteral("Выходная папка не найдена или недоступна: %1")
                                        .arg(QDir::toNativeSeparators(request_.output_dir)));
        }
        if (*free < need + FREE_SPACE_RESERVE_BYTES) {
            throw ProcessingError(
                QStringLiteral("Недостаточно свободного места для безопасного рендера."));
        }
    }

    void open_root() {
        const QString root = detail::unique_root(request_, QDateTime::currentDateTime());
        const QFileInfo root_info(root);
        if (!QDir().mkpath(root_info.absolutePath()) ||
            !QDir(root_info.absolutePath()).mkdir(root_info.fileName())) {
            throw FileSystemError(QStringLiteral("Не удалось создать папку результата %1.")
                                      .arg(QDir::toNativeSeparators(root)));
        }
        result_.output_dir = root;
    }

    // The cover is normalised while the audio is measured and rendered; a file waits for it only
    // when it is tagged.
    void start_cover() {
        if (!request_.cover_source) return;
        cover_path_ = QDir(result_.output_dir).filePath(QStringLiteral("cover.jpg"));
        cover_job_ = run_beside([this, source = *request_.cover_source,
                                 destination = *cover_path_] {
                         try {
                             return covers_.save(source, destination);
                         } catch (...) {
                             cover_failed_ = true;
                             throw;
                         }
                     }).share();
    }

    // The cover's bytes once made. Each caller waits through its own copy of the future, as
    // threads must.
    std::optional<QByteArray> cover_bytes() const {
        const std::shared_future<NormalizedCover> mine = cover_job_;
        if (!mine.valid()) return std::nullopt;
        return mine.get().data;
    }

    // Names each chosen format's file in the output root, in request order.
    void name_files() {
        const QString output_name = safe_component(
            QStringLiteral("%1 - %2").arg(request_.track.artist, request_.track.title));
        if (is_cancelled(cancelled_)) {
            throw RenderCancelled(QStringLiteral("Экспорт отменён пользователем."));
        }
        for (const QString& format_id : request_.formats) {
            const ExportFormat* format = export_format(format_id);
            if (!format) {
                throw InvalidInputError(QStringLiteral("Неизвестный формат: %1").arg(format_id));
            }
            _FormatWork item;
            item.id = format_id;
            item.label = QString::fromUtf8(format->label);
            item.destination = QDir(result_.output_dir)
                                   .filePath(output_name + QLatin1Char('.') +
                                             QLatin1String(format->extension));
            item.file_name = QFileInfo(item.destination).fileName();
            work_.push_back(std::move(item));
        }
        shares_.assign(work_.size(), 0.0);
    }

    // The audio's steps. A cover that fails stops them and is the failure reported, as when it
    // was made first.
    void produce_audio() {
        try {
            probe_and_measure();
            render_groups(plan_groups());
        } catch (...) {
            if (cover_job_.valid()) cover_job_.wait();
            if (cover_failed_) cover_job_.get();  // throws the cover's failure
            throw;
        }
    }

    // One probe of the source serves the measurement and the renders, and one measurement of the
    // source through the plan's filters (loudnorm's input) serves every format and every retry,
    // whatever their targets and ceilings. The analysis of a PCM source foretells the meter's
    // length just as the probe will, so the measurement starts at once with it and the probe runs
    // beside; a probe that foretells another length (the file changed since it was analysed)
    // stops that measurement, which starts again with the probe's.
    void probe_and_measure() {
        shared_.report(0, work_.front().label + QStringLiteral(": Первый проход EBU R128"));
        const AnalysisResult& analysis = request_.analysis;
        const std::optional<qint64> foretold =
            analysis.bit_depth && analysis.sample_rate
                ? detail::meter_length_at(*analysis.sample_rate, analysis.duration)
                : std::nullopt;
        std::atomic<bool> probe_stops{false};
        std::future<AudioInfo> probing = run_beside([&] {
            try {
                AudioInfo info = probe(request_.source);
                if (detail::foreseen_meter_length(info) != foretold) probe_stops = true;
                return info;
            } catch (...) {
                probe_stops = true;
                throw;
            }
        });
        // Each run of the measurement has the time-out of the source's length as known then: the
        // analysis's before the probe, the probe's after it.
        const auto measure = [&](double duration, std::optional<qint64> foreseen,
                                 const CancelCallback& stop) {
            return budget_.hold([&] {
                return measure_loudness(request_.source, request_.plan.filters(), duration, stop,
                                        &source_length_, foreseen);
            });
        };
        std::optional<TextMap> foretold_block;
        if (foretold) {
            try {
                foretold_block = measure(analysis.duration, foretold,
                                         [&] { return probe_stops.load() || shared_.cancelled(); });
            } catch (...) {
                probing.wait();
                if (!probe_stops || shared_.cancelled()) throw;
            }
        }
        source_info_ = probing.get();  // throws the probe's failure
        loudnorm_block_ = foretold_block ? *foretold_block
                                         : measure(source_info_.duration.value_or(0.0),
                                                   detail::foreseen_meter_length(source_info_),
                                                   shared_.cancel_callback());
    }

    // Formats whose first internal ceilings are equal are rendered by one FFmpeg run from one
    // graph. The MP3 starts lower: its encoder adds peaks.
    std::vector<std::vector<int>> plan_groups() const {
        const auto first_ceiling = [&](const QString& id) {
            return id == u"mp3" ? std::min(request_.plan.true_peak_db, MP3_MAX_INTERNAL_CEILING_DB)
                                : request_.plan.true_peak_db;
        };
        std::vector<std::vector<int>> groups;
        for (int i = 0; i < static_cast<int>(work_.size()); ++i) {
            auto same =
                std::find_if(groups.begin(), groups.end(), [&](const std::vector<int>& group) {
                    return first_ceiling(work_[group.front()].id) == first_ceiling(work_[i].id);
                });
            if (same == groups.end()) {
                groups.push_back({i});
            } else {
                same->push_back(i);
            }
        }
        return groups;
    }

    // The groups run side by side, and every measurement, render and read-back holds a slot of
    // the budget, so no more of them run than it allows (the lighter steps beside them, a
    // read-back's statistics, a twin's proof, a verification's probe, take none). A group
    // without the MP3 runs at a lower priority: the MP3's encoder and read-back are what the
    // export waits for; the lossless files beside it are done sooner. The first failure stops
    // the rest.
    void render_groups(const std::vector<std::vector<int>>& groups) {
        const auto has_mp3 = [&](const std::vector<int>& group) {
            return std::any_of(group.begin(), group.end(),
                               [&](int member) { return work_[member].id == u"mp3"; });
        };
        const int count = static_cast<int>(groups.size());
        run_parallel(
            count, count,
            [&](int index, const CancelCallback& stop) {
                const ScopedToolPriority priority(count > 1 && !has_mp3(groups[index])
                                                      ? ToolPriority::LOWER
                                                      : ToolPriority::NORMAL);
                render_group(groups[index], stop);
            },
            shared_.cancel_callback());
    }

    // Renders a group and measures its files again, rendering again under a lower internal
    // ceiling while a true peak overshoots, then accepts each file with its verification.
    void render_group(const std::vector<int>& group, const CancelCallback& stop) {
        std::vector<detail::FormatInGroup> members;
        for (int member : group) {
            members.push_back({work_[member].id, work_[member].label, work_[member].file_name});
        }
        const auto files_of = [&](const std::vector<int>& chosen) {
            std::vector<int> files;
            for (int c : chosen) files.push_back(group[c]);
            return files;
        };
        const std::vector<detail::PeakRetryOutcome> outcomes =
            detail::render_group_within_true_peak(
                members, request_.plan, request_.analysis,
                [&](const ProcessingPlan& render_plan, int attempt,
                    const std::vector<int>& chosen) {
                    return render(files_of(chosen), render_plan, attempt, stop);
                },
                [&](const std::vector<int>& chosen) { return check_files(files_of(chosen), stop); });
        for (std::size_t i = 0; i < group.size(); ++i) accept(group[i], outcomes[i]);
    }

    // One FFmpeg run writes the files from one graph, holding one slot; their loudness
    // measurements in the same order.
    std::vector<TextMap> render(const std::vector<int>& files, const ProcessingPlan& render_plan,
                                int attempt, const CancelCallback& stop) {
        std::vector<RenderJob> jobs;
        for (int f : files) {
            jobs.push_back({request_.source, work_[f].destination, work_[f].id, render_plan});
        }
        const QString label = labels(files);
        const ProgressCallback mapped = [&](int value, const QString& message) {
            advance(files, (attempt - 1 + value / 100.0) / 3.0,
                    label + QStringLiteral(": ") + message);
        };
        const std::vector<RenderOutcome> rendered = budget_.hold([&] {
            return AudioProcessor().render_measured(jobs, loudnorm_block_, mapped, stop,
                                                    source_info_);
        });
        std::vector<TextMap> out;
        for (const RenderOutcome& outcome : rendered) out.push_back(outcome.loudness_measurement);
        return out;
    }

    // Each file is tagged as soon as it is rendered and verified while its audio is read back:
    // tags change no sample, and the verification waits for nothing else.
    std::vector<AnalysisResult> check_files(const std::vector<int>& files,
                                            const CancelCallback& stop) {
        for (int f : files) {
            MetadataWriter().write(work_[f].destination, request_.track, request_.release,
                                   cover_bytes());
        }
        std::vector<AnalysisResult> results;
        run_parallel(
            2, 2,
            [&](int task, const CancelCallback& inner) {
                if (task == 0) {
                    results = read_back(files, inner);
                } else {
                    verify(files, inner);
                }
            },
            stop);
        return results;
    }

    void verify(const std::vector<int>& files, const CancelCallback& cancelled) {
        for (int f : files) {
            work_[f].verification =
                OutputVerifier().verify(work_[f].destination, request_.track, request_.release,
                                        cover_bytes(), cover_path_, cancelled, work_[f].id == u"mp3");
        }
    }

    // The lossless files of one render carry the same samples: the first is read back in full
    // and the others take its figures over once their decoded audio is proven the same; any
    // other file, and a lossless one whose audio differs, is read back on its own, side by side.
    // The proofs run beside the full read-backs. Results in the files' order.
    std::vector<AnalysisResult> read_back(const std::vector<int>& files,
                                          const CancelCallback& outer) {
        std::vector<AnalysisResult> results(files.size());
        std::vector<int> full;
        std::vector<int> twins;
        int reference = -1;
        for (int i = 0; i < static_cast<int>(files.size()); ++i) {
            const bool lossless = _lossless(work_[files[i]].id);
            if (lossless && reference >= 0) {
                twins.push_back(i);
            } else {
                if (lossless) reference = i;
                full.push_back(i);
            }
        }
        std::vector<char> proven(files.size(), 0);
        const int full_count = static_cast<int>(full.size());
        const int jobs = full_count + static_cast<int>(twins.size());
        run_parallel(
            jobs, jobs,
            [&](int k, const CancelCallback& inner) {
                if (k < full_count) {
                    results[full[k]] = read_in_full(files[full[k]], inner);
                    return;
                }
                const int i = twins[k - full_count];
                proven[i] = AudioAnalyzer().decodes_as_twin(
                    work_[files[i]].destination, work_[files[reference]].destination, inner);
            },
            outer);
        const int twin_count = static_cast<int>(twins.size());
        run_parallel(
            twin_count, twin_count,
            [&](int k, const CancelCallback& inner) {
                const int i = twins[k];
                const std::optional<AnalysisResult> taken =
                    proven[i] ? AudioAnalyzer().take_twin_analysis(work_[files[i]].destination,
                                                                   results[reference])
                              : std::nullopt;
                results[i] = taken ? *taken : read_in_full(files[i], inner);
            },
            outer);
        return results;
    }

    // One file read back on its own, holding a slot. The first format comes first in every
    // render it is part of, so it is always read back in full: its read-back gives the gating
    // blocks when the caller asked for them.
    AnalysisResult read_in_full(int f, const CancelCallback& cancelled) {
        GatingBlocks* blocks = f == 0 ? together_.first_format_blocks : nullptr;
        return budget_.hold([&] {
            return AudioAnalyzer().analyze(work_[f].destination, {}, cancelled,
                                           expected_length(work_[f].id), blocks);
        });
    }

    // A rendered file keeps its source's sample count, so its read-back can expect the source's
    // length where it keeps the source's rate too.
    std::optional<qint64> expected_length(const QString& id) const {
        const std::optional<int> rate = source_info_.sample_rate;
        if (!rate || detail::output_sample_rate(id, rate) != rate) return std::nullopt;
        return source_length_;
    }

    // The accepted render of a file; its verification must have passed.
    void accept(int f, const detail::PeakRetryOutcome& outcome) {
        _FormatWork& item = work_[f];
        item.outcome = outcome;
        advance({f}, 1.0, item.label + QStringLiteral(": пики проверены"));
        if (!item.verification->ok()) {
            throw ProcessingError(QStringLiteral("Файл %1 не сохранён: %2.")
                                      .arg(item.file_name, item.verification->failure_summary()));
        }
    }

    // Each file's part of the progress goes forward only; the files share RENDER_PROGRESS_SHARE.
    void advance(const std::vector<int>& files, double share, const QString& message) {
        const double span = static_cast<double>(RENDER_PROGRESS_SHARE) /
                            static_cast<double>(work_.size());
        double total = 0.0;
        {
            std::lock_guard<std::mutex> lock(shares_mutex_);
            for (int f : files) shares_[f] = std::max(shares_[f], share);
            for (double value : shares_) total += value * span;
        }
        shared_.report(static_cast<int>(std::floor(total)), message);
    }

    QString labels(const std::vector<int>& files) const {
        QStringList out;
        for (int f : files) out << work_[f].label;
        return out.join(QStringLiteral(", "));
    }

    // The result's lists: the cover first, then the files in request order; the warnings of the
    // plan, the cover and each file in that order.
    void collect_results() {
        if (cover_job_.valid()) {
            const NormalizedCover& cover = cover_job_.get();
            warnings_ += cover.warnings;
            result_.created_files << *cover_path_;
        }
        for (const _FormatWork& item : work_) {
            warnings_ += item.outcome.warnings;
            result_.created_files << item.destination;
            result_.verifications.push_back(item.verification->to_dict());
            result_.formats << item.id;
            result_.final_analyses.push_back(item.outcome.analysis);
            result_.first_pass_measurements.push_back(item.outcome.loudness_measurement);
        }
    }

    // "processing-report.json", written last.
    void write_report(const QString& source_digest) {
        Json first_pass = Json::object();
        Json attempts = Json::object();
        Json final_measurements = Json::object();
        for (const _FormatWork& item : work_) {
            const std::string key = to_std(item.id);
            final_measurements[key] = item.outcome.analysis.to_dict();
            first_pass[key] = _text_map(item.outcome.loudness_measurement);
            attempts[key] = item.outcome.attempts;
        }
        Json report_json = Json::object();
        report_json["schema"] = 1;
        report_json["krt_version"] = to_std(brand::VERSION);
        report_json["source_sha256"] = to_std(source_digest);
        report_json["source_file"] = to_std(QFileInfo(request_.source).fileName());
        report_json["source_analysis"] = request_.analysis.to_dict();
        report_json["processing_plan"] = request_.plan.to_dict();
        report_json["first_pass_measurements"] = first_pass;
        report_json["true_peak_attempts"] = attempts;
        report_json["final_measurements"] = final_measurements;
        Json warning_list = Json::array();
        for (const QString& warning : warnings_) warning_list.push_back(to_std(warning));
        report_json["warnings"] = warning_list;
        report_json["output_verification"] = Json(result_.verifications);
        report_json["original_unchanged"] = true;

        const QString report_path =
            QDir(result_.output_dir).filePath(QStringLiteral("processing-report.json"));
        write_text_file_atomic(report_path, json_text(report_json),
                               partial_path(report_path, KRT_PART_MARK, PartialExtension::LAST));
        result_.created_files << report_path;
        result_.report_path = report_path;
    }

    const UpgradeExportRequest& request_;
    const ExportTogether together_;
    const ProgressCallback& progress_;
    const CancelCallback& cancelled_;
    Slots own_budget_;
    SharedCovers own_covers_;
    Slots& budget_;
    SharedCovers& covers_;
    std::atomic<bool> cover_failed_{false};  // set by the cover job
    SharedCallbacks shared_;  // the audio steps' progress, and their cancel: the caller's or a failed cover
    UpgradeExportResult result_;
    QStringList warnings_;
    std::vector<_FormatWork> work_;
    std::vector<double> shares_;  // each file's finished part, 0..1
    std::mutex shares_mutex_;
    std::optional<QString> cover_path_;
    AudioInfo source_info_;
    qint64 source_length_ = 0;
    TextMap loudnorm_block_;
    // Last, so it is destroyed first: its job uses the members above.
    std::shared_future<NormalizedCover> cover_job_;
};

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
    return render_group_within_true_peak(
               {{format_id, label, file_name}}, plan, source_analysis,
               [&](const ProcessingPlan& render_plan, int attempt, const std::vector<int>&) {
                   return std::vector<TextMap>{render(render_plan, attempt)};
               },
               [&](const std::vector<int>&) { return std::vector<AnalysisResult>{measure()}; })
        .front();
}

std::vector<PeakRetryOutcome> render_group_within_true_peak(
    const std::vector<FormatInGroup>& members, const ProcessingPlan& plan,
    const AnalysisResult& source_analysis, const GroupRenderAttempt& render,
    const GroupMeasureAttempt& measure) {
    const double delivery = plan.true_peak_db;
    std::vector<PeakRetryOutcome> out(members.size());
    std::vector<ProcessingPlan> plans(members.size(), plan);
    std::vector<bool> accepted(members.size(), false);
    for (std::size_t m = 0; m < members.size(); ++m) {
        plans[m].true_peak_db = members[m].format_id == u"mp3"
                                    ? std::min(delivery, MP3_MAX_INTERNAL_CEILING_DB)
                                    : delivery;
    }

    for (int attempt = 1; attempt <= MAX_TRUE_PEAK_ATTEMPTS; ++attempt) {
        // The members still open, in runs of equal ceilings, each run in member order.
        std::vector<std::vector<int>> runs;
        for (int m = 0; m < static_cast<int>(members.size()); ++m) {
            if (accepted[m]) continue;
            auto same = std::find_if(runs.begin(), runs.end(), [&](const std::vector<int>& run) {
                return plans[run.front()].true_peak_db == plans[m].true_peak_db;
            });
            if (same == runs.end()) {
                runs.push_back({m});
            } else {
                same->push_back(m);
            }
        }
        if (runs.empty()) break;
        for (const std::vector<int>& run : runs) {
            const ProcessingPlan& render_plan = plans[run.front()];
            const std::vector<TextMap> measurements = render(render_plan, attempt, run);
            const std::vector<AnalysisResult> analyses = measure(run);
            for (std::size_t i = 0; i < run.size(); ++i) {
                const int m = run[i];
                PeakRetryOutcome& outcome = out[m];
                outcome.loudness_measurement = measurements[i];
                outcome.analysis = analyses[i];
                const AnalysisResult& result = outcome.analysis;
                Json record = Json::object();
                record["attempt"] = attempt;
                record["internal_ceiling_db"] = plans[m].true_peak_db;
                record["delivery_ceiling_db"] = delivery;
                record["measured_true_peak_db"] = result.true_peak_db;
                outcome.attempts.push_back(std::move(record));

                if (result.nan_count != 0 || result.inf_count != 0) {
                    throw ProcessingError(
                        QStringLiteral("В результате обнаружены NaN/Inf samples."));
                }
                if (result.channels != source_analysis.channels) {
                    throw ProcessingError(
                        QStringLiteral("Количество каналов результата изменилось."));
                }
                const double difference = std::abs(result.duration - source_analysis.duration);
                const double tolerance = duration_tolerance_seconds(source_analysis.duration);
                if (difference > tolerance) {
                    throw ProcessingError(
                        QStringLiteral(
                            "Длительность готового файла отличается от исходника: исходник "
                            "%1 с, результат %2 с, разница %3 с (допустимо %4 с). Файл не "
                            "сохранён.")
                            .arg(fixed(source_analysis.duration, 3), fixed(result.duration, 3),
                                 fixed(difference, 3), fixed(tolerance, 3)));
                }
                const std::optional<double> next =
                    next_true_peak_ceiling(plans[m].true_peak_db, delivery, result.true_peak_db);
                if (!next) {
                    accepted[m] = true;
                    continue;
                }
                if (attempt == MAX_TRUE_PEAK_ATTEMPTS) {
                    throw ProcessingError(
                        QStringLiteral("Не удалось безопасно ограничить пики %1 после %2 попыток.")
                            .arg(members[m].file_name)
                            .arg(MAX_TRUE_PEAK_ATTEMPTS));
                }
                outcome.warnings << QStringLiteral(
                                        "%1: true peak %2 dBTP был выше %3 dBTP; выполнен "
                                        "повторный рендер с внутренним ceiling %4 dBTP.")
                                        .arg(members[m].label, fixed(result.true_peak_db, 2),
                                             fixed(delivery, 2), fixed(*next, 2));
                plans[m].true_peak_db = *next;
            }
        }
    }
    return out;
}

}  // namespace detail

NormalizedCover SharedCovers::save(const QString& source, const QString& destination) {
    std::shared_future<NormalizedCover> made;
    std::optional<std::promise<NormalizedCover>> mine;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto found = made_.find(source);
        if (found == made_.end()) {
            mine.emplace();
            found = made_.emplace(source, mine->get_future().share()).first;
        }
        made = found->second;
    }
    if (mine) {
        try {
            mine->set_value(CoverNormalizer().encode(source));
        } catch (...) {
            mine->set_exception(std::current_exception());
        }
    }
    return CoverNormalizer::save(made.get(), destination);
}

UpgradeExportResult AudioExporter::export_upgrade(const UpgradeExportRequest& request,
                                                  const ProgressCallback& progress,
                                                  const CancelCallback& cancelled) {
    return queue.run([&] { return _TrackExport(request, {}, progress, cancelled).run(); });
}

UpgradeExportResult AudioExporter::export_while_queued(const UpgradeExportRequest& request,
                                                       const ProgressCallback& progress,
                                                       const CancelCallback& cancelled,
                                                       const ExportTogether& together) {
    return _TrackExport(request, together, progress, cancelled).run();
}

}  // namespace vornax::upgrade
