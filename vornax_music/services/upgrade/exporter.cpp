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
    Json verification;
};

// Renders, tags, reads back and verifies every format. The source goes through the plan's
// filters and loudnorm's meter once: that measurement of loudnorm's input serves every format
// and every retry, whatever their targets and ceilings. Formats
// whose internal ceilings are equal are rendered by one FFmpeg run from one graph; the groups
// run side by side and every render and read-back holds one of `worker_count()` slots, so no
// more of them run than there are cores (the lighter steps beside them, a read-back's
// statistics, a twin's proof, a verification's probe, take none). A group without the MP3 runs
// at a lower priority: the MP3's encoder and read-back are what the export waits for. Results land in `work` in request order; progress goes
// forward only and the first failure stops the rest. One function on purpose: the groups, the
// slot pool, the progress shares and the one measurement are local state its nested steps share.
void _render_all(const UpgradeExportRequest& request, std::vector<_FormatWork>& work,
                 const std::function<std::optional<QByteArray>()>& cover_bytes_when_ready,
                 const std::optional<QString>& cover_path, const ProgressCallback& progress,
                 const CancelCallback& cancelled) {
    SharedCallbacks shared(progress, cancelled);
    Slots slots(worker_count());
    const qsizetype count = static_cast<qsizetype>(work.size());
    const double span = static_cast<double>(RENDER_PROGRESS_SHARE) / count;
    std::vector<double> shares(work.size(), 0.0);  // each format's finished part, 0..1
    std::mutex shares_mutex;
    const auto advance = [&](const std::vector<int>& members, double share,
                             const QString& message) {
        double total = 0.0;
        {
            std::lock_guard<std::mutex> lock(shares_mutex);
            for (int member : members) shares[member] = std::max(shares[member], share);
            for (double value : shares) total += value * span;
        }
        shared.report(static_cast<int>(std::floor(total)), message);
    };
    const auto labels = [&](const std::vector<int>& members) {
        QStringList out;
        for (int member : members) out << work[member].label;
        return out.join(QStringLiteral(", "));
    };
    const ProcessingPlan& plan = request.plan;
    // Each format's verification, filled in by its group's thread.
    std::vector<std::optional<OutputVerification>> verifications(work.size());

    // The first internal ceiling of a format: MP3 starts lower, the encoder adds peaks.
    const auto first_ceiling = [&](const QString& id) {
        return id == u"mp3" ? std::min(plan.true_peak_db, MP3_MAX_INTERNAL_CEILING_DB)
                            : plan.true_peak_db;
    };
    std::vector<std::vector<int>> groups;
    for (int i = 0; i < static_cast<int>(work.size()); ++i) {
        auto same = std::find_if(groups.begin(), groups.end(), [&](const std::vector<int>& g) {
            return first_ceiling(work[g.front()].id) == first_ceiling(work[i].id);
        });
        if (same == groups.end()) {
            groups.push_back({i});
        } else {
            same->push_back(i);
        }
    }

    shared.report(0, work.front().label + QStringLiteral(": Первый проход EBU R128"));
    // One probe of the source serves the measurement and the renders. The analysis of a PCM
    // source foretells the meter's length just as the probe will, so the measurement starts at
    // once with it and the probe runs beside; a probe that foretells another length (the file
    // changed since it was analysed) stops that measurement, which starts again with the
    // probe's.
    const std::optional<qint64> foretold =
        request.analysis.bit_depth && request.analysis.sample_rate
            ? detail::meter_length_at(*request.analysis.sample_rate, request.analysis.duration)
            : std::nullopt;
    std::atomic<bool> probe_stops{false};
    std::future<AudioInfo> probing = run_beside([&] {
        try {
            AudioInfo info = probe(request.source);
            if (detail::foreseen_meter_length(info) != foretold) probe_stops = true;
            return info;
        } catch (...) {
            probe_stops = true;
            throw;
        }
    });
    qint64 source_length = 0;
    const auto measure = [&](std::optional<qint64> foreseen, const CancelCallback& stop) {
        return slots.hold([&] {
            return measure_loudness(request.source, plan.filters(), stop, &source_length,
                                    foreseen);
        });
    };
    std::optional<TextMap> foretold_block;
    if (foretold) {
        try {
            foretold_block = measure(
                foretold, [&] { return probe_stops.load() || shared.cancel_callback()(); });
        } catch (...) {
            probing.wait();
            if (!probe_stops || is_cancelled(shared.cancel_callback())) throw;
        }
    }
    const AudioInfo source_info = probing.get();  // throws the probe's failure
    const TextMap block = foretold_block ? *foretold_block
                                         : measure(detail::foreseen_meter_length(source_info),
                                                   shared.cancel_callback());
    // A rendered file keeps its source's sample count, so its read-back can expect the
    // source's length where it keeps the source's rate too.
    const auto expected_length = [&](const QString& id) -> std::optional<qint64> {
        const std::optional<int> rate = source_info.sample_rate;
        if (!rate || detail::output_sample_rate(id, rate) != rate) return std::nullopt;
        return source_length;
    };

    const auto has_mp3 = [&](const std::vector<int>& group) {
        return std::any_of(group.begin(), group.end(),
                           [&](int member) { return work[member].id == u"mp3"; });
    };
    run_parallel(
        static_cast<int>(groups.size()), static_cast<int>(groups.size()),
        [&](int group_index, const CancelCallback& stop) {
            const std::vector<int>& group = groups[group_index];
            // The MP3's encoder and read-back are what the export waits for; the lossless files
            // of a group beside it are done sooner and yield the processor to it.
            const ScopedToolPriority priority(groups.size() > 1 && !has_mp3(group)
                                                  ? ToolPriority::LOWER
                                                  : ToolPriority::NORMAL);
            std::vector<detail::FormatInGroup> members;
            for (int member : group) {
                members.push_back({work[member].id, work[member].label, work[member].file_name});
            }
            const std::vector<detail::PeakRetryOutcome> outcomes =
                detail::render_group_within_true_peak(
                    members, plan, request.analysis,
                    [&](const ProcessingPlan& render_plan, int attempt,
                        const std::vector<int>& chosen) {
                        std::vector<int> indices;
                        std::vector<RenderJob> jobs;
                        for (int c : chosen) {
                            indices.push_back(group[c]);
                            jobs.push_back({request.source, work[group[c]].destination,
                                            work[group[c]].id, render_plan});
                        }
                        const QString label = labels(indices);
                        const ProgressCallback mapped = [&](int value, const QString& message) {
                            advance(indices, (attempt - 1 + value / 100.0) / 3.0,
                                    label + QStringLiteral(": ") + message);
                        };
                        const std::vector<RenderOutcome> rendered = slots.hold([&] {
                            return AudioProcessor().render_measured(jobs, block, mapped, stop,
                                                                    source_info);
                        });
                        std::vector<TextMap> out;
                        for (const RenderOutcome& outcome : rendered) {
                            out.push_back(outcome.loudness_measurement);
                        }
                        return out;
                    },
                    [&](const std::vector<int>& chosen) {
                        // Each file is tagged as soon as it is rendered and verified while its
                        // audio is read back: tags change no sample, and the verification waits
                        // for nothing else.
                        for (int c : chosen) {
                            const _FormatWork& item = work[group[c]];
                            MetadataWriter().write(item.destination, request.track,
                                                   request.release, cover_bytes_when_ready());
                        }
                        const auto verify = [&](const CancelCallback& inner) {
                            for (int c : chosen) {
                                const _FormatWork& item = work[group[c]];
                                verifications[group[c]] = OutputVerifier().verify(
                                    item.destination, request.track, request.release,
                                    cover_bytes_when_ready(), cover_path, inner,
                                    item.id == u"mp3");
                            }
                        };
                        // The lossless files of one render carry the same samples: the first is
                        // read back in full and the others take its figures over once their
                        // decoded audio is proven the same; any other file, and a lossless one
                        // whose audio differs, is read back on its own, side by side.
                        std::vector<AnalysisResult> results(chosen.size());
                        std::vector<int> full;
                        std::vector<int> twins;
                        int reference = -1;
                        for (int i = 0; i < static_cast<int>(chosen.size()); ++i) {
                            const bool lossless = _lossless(work[group[chosen[i]]].id);
                            if (lossless && reference >= 0) {
                                twins.push_back(i);
                            } else {
                                if (lossless) reference = i;
                                full.push_back(i);
                            }
                        }
                        const auto read_back = [&](int i, const CancelCallback& inner) {
                            results[i] = slots.hold([&] {
                                const _FormatWork& item = work[group[chosen[i]]];
                                return AudioAnalyzer().analyze(item.destination, {}, inner,
                                                               expected_length(item.id));
                            });
                        };
                        // The proofs that the twins decode to the reference's audio run beside
                        // the full read-backs; a twin takes the reference's figures once both
                        // are done, else it is read back on its own.
                        const auto read_all_back = [&](const CancelCallback& outer) {
                            std::vector<char> proven(chosen.size(), 0);
                            const int full_count = static_cast<int>(full.size());
                            run_parallel(
                                full_count + static_cast<int>(twins.size()),
                                full_count + static_cast<int>(twins.size()),
                                [&](int k, const CancelCallback& inner) {
                                    if (k < full_count) {
                                        read_back(full[k], inner);
                                        return;
                                    }
                                    // Beside the read-back that holds the group's slot.
                                    const int i = twins[k - full_count];
                                    proven[i] = AudioAnalyzer().decodes_as_twin(
                                        work[group[chosen[i]]].destination,
                                        work[group[chosen[reference]]].destination, inner);
                                },
                                outer);
                            run_parallel(
                                static_cast<int>(twins.size()), static_cast<int>(twins.size()),
                                [&](int k, const CancelCallback& inner) {
                                    const int i = twins[k];
                                    const std::optional<AnalysisResult> taken =
                                        proven[i] ? AudioAnalyzer().take_twin_analysis(
                                                        work[group[chosen[i]]].destination,
                                                        results[reference])
                                                  : std::nullopt;
                                    if (taken) {
                                        results[i] = *taken;
                                    } else {
                                        read_back(i, inner);
                                    }
                                },
                                outer);
                        };
                        run_parallel(
                            2, 2,
                            [&](int task, const CancelCallback& inner) {
                                if (task == 0) {
                                    read_all_back(inner);
                                } else {
                                    verify(inner);
                                }
                            },
                            stop);
                        return results;
                    });
            for (std::size_t i = 0; i < group.size(); ++i) {
                _FormatWork& item = work[group[i]];
                item.outcome = outcomes[i];
                advance({group[i]}, 1.0, item.label + QStringLiteral(": пики проверены"));
                // The verification of the file's last render.
                const OutputVerification& verification = *verifications[group[i]];
                if (!verification.ok()) {
                    throw ProcessingError(QStringLiteral("Файл %1 не сохранён: %2.")
                                              .arg(item.file_name, verification.failure_summary()));
                }
                item.verification = verification.to_dict();
            }
        },
        shared.cancel_callback());
}

// One export from its checks to its report, in the order the report records; the steps share the
// output folder that every failure must remove, so they stay in one try block.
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
        // The cover is normalised while the audio is measured and rendered; a file waits for it
        // only when it is tagged. A cover that fails stops the audio work and is the failure
        // reported, as when it was made first.
        std::optional<QString> cover_path;
        std::atomic<bool> cover_failed{false};  // outlives the job, which sets it
        std::shared_future<NormalizedCover> cover_job;
        if (request.cover_source) {
            cover_path = QDir(root).filePath(QStringLiteral("cover.jpg"));
            cover_job = run_beside([&, source = *request.cover_source,
                                                        destination = *cover_path] {
                            try {
                                return CoverNormalizer().normalize(source, destination);
                            } catch (...) {
                                cover_failed = true;
                                throw;
                            }
                        }).share();
        }
        // Each caller waits through its own copy of the future, as threads must.
        const auto cover_bytes_when_ready = [&cover_job]() -> std::optional<QByteArray> {
            const std::shared_future<NormalizedCover> mine = cover_job;
            if (!mine.valid()) return std::nullopt;
            return mine.get().data;
        };

        const QString output_name = safe_component(
            QStringLiteral("%1 - %2").arg(request.track.artist, request.track.title));
        const qsizetype count = request.formats.size();
        if (is_cancelled(cancelled)) {
            throw RenderCancelled(QStringLiteral("Экспорт отменён пользователем."));
        }
        std::vector<_FormatWork> work;
        for (qsizetype index = 0; index < count; ++index) {
            const QString& format_id = request.formats[index];
            const ExportFormat* format = export_format(format_id);
            if (!format) {
                throw InvalidInputError(QStringLiteral("Неизвестный формат: %1").arg(format_id));
            }
            _FormatWork item;
            item.id = format_id;
            item.label = QString::fromUtf8(format->label);
            item.destination = QDir(root).filePath(output_name + QLatin1Char('.') +
                                                   QLatin1String(format->extension));
            item.file_name = QFileInfo(item.destination).fileName();
            work.push_back(std::move(item));
        }
        try {
            _render_all(request, work, cover_bytes_when_ready, cover_path, progress,
                        [&] { return cover_failed || is_cancelled(cancelled); });
        } catch (...) {
            if (cover_job.valid()) cover_job.wait();
            if (cover_failed) cover_job.get();  // throws the cover's failure
            throw;
        }
        if (cover_job.valid()) {
            const NormalizedCover& cover = cover_job.get();
            warnings += cover.warnings;
            result.created_files << *cover_path;
        }

        Json first_pass = Json::object();
        Json attempts = Json::object();
        Json final_measurements = Json::object();
        for (const _FormatWork& item : work) {
            warnings += item.outcome.warnings;
            result.created_files << item.destination;
            result.verifications.push_back(item.verification);
            result.formats << item.id;
            result.final_analyses.push_back(item.outcome.analysis);
            result.first_pass_measurements.push_back(item.outcome.loudness_measurement);
            const std::string key = to_std(item.id);
            final_measurements[key] = item.outcome.analysis.to_dict();
            first_pass[key] = _text_map(item.outcome.loudness_measurement);
            attempts[key] = item.outcome.attempts;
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

UpgradeExportResult AudioExporter::export_upgrade(const UpgradeExportRequest& request,
                                                  const ProgressCallback& progress,
                                                  const CancelCallback& cancelled) {
    return queue.run([&] { return _export(request, progress, cancelled); });
}

UpgradeExportResult AudioExporter::export_while_queued(const UpgradeExportRequest& request,
                                                       const ProgressCallback& progress,
                                                       const CancelCallback& cancelled) {
    return _export(request, progress, cancelled);
}

}  // namespace vornax::upgrade
