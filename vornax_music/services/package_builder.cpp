#include "vornax_music/services/package_builder.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

#include "vornax_music/domain/naming.h"
#include "vornax_music/domain/validation.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/files.h"
#include "vornax_music/platform/formats.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/platform/number_format.h"
#include "vornax_music/platform/parallel.h"
#include "vornax_music/services/audio_check.h"
#include "vornax_music/services/audio_converter.h"
#include "vornax_music/services/build_request.h"
#include "vornax_music/services/checksum_service.h"
#include "vornax_music/services/cover_normalizer.h"
#include "vornax_music/services/cover_service.h"
#include "vornax_music/services/manifest_writer.h"
#include "vornax_music/services/metadata_writer.h"
#include "vornax_music/services/output_verifier.h"
#include "vornax_music/services/project_checks.h"
#include "vornax_music/services/project_io.h"
#include "vornax_music/services/release_staging.h"

namespace vornax {

namespace {

constexpr qint64 COPY_CHUNK_SIZE = 1048576;
const QString READY_DIR = QStringLiteral("01_READY");
const QString ORIGINALS_DIR = QStringLiteral("02_ORIGINALS");
const QString ARTWORK_DIR = QStringLiteral("03_ARTWORK");
const QString METADATA_DIR = QStringLiteral("04_METADATA");

QString _shown(const QString& path) { return shown_path(path); }

void _make_folder(const QString& folder) {
    if (!QDir().mkpath(folder)) {
        throw FileSystemError(QStringLiteral("Не удалось создать папку «%1».").arg(_shown(folder)));
    }
}

// "." + name + ".vornax-part": the temporary name of a plain copy and of a report.
QString _copy_partial(const QString& target) { return partial_path(target, RELEASE_PART_MARK); }

// "." + name without extension + ".vornax-part" + extension: the converter and the tag writer
// choose the container from the last extension, so it stays last.
QString _processed_partial(const QString& target) {
    return partial_path(target, RELEASE_PART_MARK, PartialExtension::LAST);
}

// Writes a copy of `source` into the open `out` in 1 MiB chunks, flushed.
void _copy_into(const QString& source, QFile& out) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Не удалось прочитать файл «%1»: %2.")
                                  .arg(_shown(source), in.errorString()));
    }
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(COPY_CHUNK_SIZE);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            throw FileSystemError(QStringLiteral("Не удалось прочитать файл «%1»: %2.")
                                      .arg(_shown(source), in.errorString()));
        }
        write_all(out, chunk);
    }
    flush_written(out);
}

void _atomic_copy(const QString& source, const QString& target) {
    _make_folder(QFileInfo(target).absolutePath());
    write_through_partial(target, _copy_partial(target),
                          [&](QFile& out) { _copy_into(source, out); });
}

// What the build embeds and places beside every ready file.
struct _Cover {
    std::optional<QByteArray> bytes;
    std::optional<QString> sidecar_path;
};
// Waits for the cover files and gives them; throws their failure.
using _CoverWhenReady = std::function<_Cover()>;

OutputVerification _write_ready_file(const QString& source, const QString& target,
                                     const Project& project, const Track& track,
                                     const _CoverWhenReady& cover_when_ready,
                                     const CancelCallback& cancelled) {
    _make_folder(QFileInfo(target).absolutePath());
    const QString partial = _processed_partial(target);
    // The partial file is ours: a failure names the ready file being written. A copy holds the
    // source's bytes, so a complaint about what they are names the user's file.
    const PartialShownAsFinal shown(partial, target);
    std::optional<PartialHoldsCopyOf> copy_of;
    if (project.output_format == OutputFormat::SOURCE) copy_of.emplace(partial, source);
    remove_file_quietly(partial);
    try {
        if (project.output_format == OutputFormat::SOURCE) {
            QFile out;
            create_new_file(out, partial);
            _copy_into(source, out);
        } else {
            prepare_partial(partial);
            convert_audio(source, partial, project.output_format, cancelled);
        }
        const _Cover cover = cover_when_ready();
        MetadataWriter().write(partial, track, project.release, cover.bytes);
        commit_partial(partial, target);
        OutputVerification verification =
            OutputVerifier().verify(target, track, project.release, cover.bytes,
                                    cover.sidecar_path, cancelled,
                                    project.output_format == OutputFormat::MP3);
        if (!verification.ok()) {
            throw ProcessingError(QStringLiteral("Готовый файл не сохранён: ") +
                                  verification.failure_summary() + QLatin1Char('.'));
        }
        return verification;
    } catch (...) {
        // A ready file exists only once it has been verified.
        remove_file_quietly(partial);
        remove_file_quietly(target);
        throw;
    }
}

bool _exists(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString _read_text(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        throw FileSystemError(QStringLiteral("Не удалось прочитать файл «%1»: %2.")
                                  .arg(_shown(path), file.errorString()));
    }
    return QString::fromUtf8(file.readAll());
}

// Digests of every source, several at once.
std::vector<QString> _source_digests(const Project& project) {
    std::vector<QString> digests(project.tracks.size());
    run_parallel(static_cast<int>(project.tracks.size()), worker_count(),
                 [&](int i, const CancelCallback&) {
                     digests[i] = sha256_file(project.tracks[i].source);
                 });
    return digests;
}

// What the build makes of the user's cover before it writes it: it needs nothing else, so it is
// made while the sources are checked.
struct _PreparedArtwork {
    NormalizedCover cover;
    std::exception_ptr cover_failure;  // the normaliser's error, raised where the cover is written
    QString thumbnail;                 // the report's picture
};
using _Artwork = std::shared_future<_PreparedArtwork>;  // invalid without a cover

_Artwork _prepare_artwork(const Project& project) {
    if (!project.cover_source) return {};
    return run_beside([project] {
               _PreparedArtwork prepared;
               try {
                   prepared.cover = CoverNormalizer().encode(*project.cover_source);
               } catch (...) {
                   prepared.cover_failure = std::current_exception();
                   return prepared;
               }
               prepared.thumbnail = report_thumbnail_uri(project);
               return prepared;
           })
        .share();
}

// The user's cover copied as it is and the normalised "cover.jpg", when the project has a cover;
// the files written and the normaliser's notes go to `created` and `notes`.
_Cover _write_cover(const Project& project, const _Artwork& made, const QDir& root,
                    QStringList& created, std::vector<Issue>& notes) {
    std::optional<QByteArray> cover_bytes;
    std::optional<QString> sidecar_path;
    if (project.cover_source) {
        const QString artwork = root.filePath(ARTWORK_DIR);
        _make_folder(artwork);
        const QString original = QDir(artwork).filePath(QStringLiteral("cover_original") +
                                                        lower_extension(*project.cover_source));
        _atomic_copy(*project.cover_source, original);
        created << original;

        const QString cover_jpg = QDir(artwork).filePath(QStringLiteral("cover.jpg"));
        const QString partial = _processed_partial(cover_jpg);
        remove_file_quietly(partial);
        try {
            const _PreparedArtwork& prepared = made.get();
            if (prepared.cover_failure) std::rethrow_exception(prepared.cover_failure);
            const NormalizedCover normalized = CoverNormalizer::save(prepared.cover, partial);
            commit_partial(partial, cover_jpg);
            cover_bytes = normalized.data;
            for (const QString& note : normalized.warnings) {
                notes.emplace_back(QStringLiteral("warning"), note, QStringLiteral("cover"));
            }
        } catch (...) {
            remove_file_quietly(partial);
            throw;
        }
        sidecar_path = cover_jpg;
        created << cover_jpg;
    }
    return {cover_bytes, sidecar_path};
}

// What one track's delivery wrote.
struct _TrackFiles {
    std::optional<QString> copy;
    std::optional<QString> ready;
    std::optional<OutputVerification> verification;
};

// Where each track's damaged-audio check stands, shared by the checks and the deliveries.
class _CheckBoard {
  public:
    enum class State { PENDING, PASSED, DAMAGED };

    explicit _CheckBoard(std::size_t tracks) : states_(tracks, State::PENDING) {}

    void passed(std::size_t index, bool damaged) {
        {
            std::lock_guard lock(mutex_);
            states_[index] = damaged ? State::DAMAGED : State::PASSED;
            if (damaged) damaged_ = true;
        }
        changed_.notify_all();
    }
    void failed() {
        {
            std::lock_guard lock(mutex_);
            failed_ = true;
        }
        changed_.notify_all();
    }
    // A damaged track or a check that could not run: nothing more is delivered.
    bool stopped() const {
        std::lock_guard lock(mutex_);
        return damaged_ || failed_;
    }
    // Waits until the track's check passed (true), or until deliveries stop or `cancelled` says
    // so (false).
    bool wait_passed(std::size_t index, const CancelCallback& cancelled) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (damaged_ || failed_) return false;
            if (states_[index] == State::PASSED) return true;
            lock.unlock();
            if (is_cancelled(cancelled)) return false;
            lock.lock();
            changed_.wait_for(lock, std::chrono::milliseconds(100));
        }
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<State> states_;
    bool damaged_ = false;
    bool failed_ = false;
};

// One release build, step by step, the way a release travels: check, stage, cover, tracks,
// reports, verify, publish. Everything is written into a hidden staging folder beside the release
// folder and published under the release's name by one rename once it is complete; a build that
// stops in between removes its staging folder, and one that is killed leaves it for the next
// build to remove, never a folder under the release's name.
class ReleaseBuild {
  public:
    ReleaseBuild(const Project& project, const ProgressCallback& progress,
                 const CancelCallback& cancelled, bool allow_cmyk, const QSet<QString>& accepted)
        : project_(project),
          progress_(progress),
          cancelled_(cancelled),
          allow_cmyk_(allow_cmyk),
          accepted_(accepted) {}

    BuildResult run() {
        check();
        stage();
        try {
            cover();
            tracks();
            reports();
            verify();
            publish();
        } catch (...) {
            if (cover_.valid()) cover_.wait();  // it writes into the staging folder
            QDir(staging_dir_).removeRecursively();
            failed();
        }
        report(progress_, 100, QStringLiteral("Готово"));
        return result_;
    }

  private:
    // Everything that needs no decode, before anything is decoded or written.
    void check() {
        // The space is judged once, before anything is written: later the build's own files
        // take it, and a disk that fills meanwhile is a failed write naming its file.
        facts_ = gather_project_facts(project_);
        QStringList errors;
        for (const Issue& issue : build_findings(project_, allow_cmyk_, {}, facts_)) {
            if (issue.is_error()) errors << issue.message;
        }
        if (!errors.isEmpty()) throw InvalidInputError(errors.join(QLatin1Char('\n')));
        if (!project_.output_dir || project_.output_dir->isEmpty()) {
            throw InvalidInputError(QStringLiteral("Выберите выходную папку."));
        }
        artwork_ = _prepare_artwork(project_);
    }

    // The release's name, the plain one or a time-stamped one when it is taken, and its staging
    // folder. Staging folders of builds that were killed are removed first.
    void stage() {
        _make_folder(*project_.output_dir);
        const QDir out(QFileInfo(*project_.output_dir).absoluteFilePath());
        remove_abandoned_staging(out.path());
        const Release& release = project_.release;
        const std::optional<int> year = release.release_date
                                            ? std::optional<int>(release.release_date->year())
                                            : release.copyright_year;
        const QString name = release_folder_name(release.artist, release.title, year);
        const QString stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        const QString repeat = name + QStringLiteral(" — повтор ") + stamp;
        for (int k = 0;; ++k) {
            const QString candidate =
                k == 0 ? name : (k == 1 ? repeat : repeat + QLatin1Char('-') + QString::number(k));
            // A name is taken by a folder or file of that name and by another build's staging.
            if (_exists(out.filePath(candidate)) ||
                staging_reserves(staging_folders(out.path()), candidate)) {
                continue;
            }
            const QString staging = out.filePath(staging_name(candidate));
            if (!out.mkdir(staging_name(candidate))) {
                if (_exists(staging)) continue;  // this process builds that name already
                throw FileSystemError(
                    QStringLiteral("Не удалось создать папку релиза «%1».")
                        .arg(_shown(out.filePath(candidate))));
            }
            // Another build that chose the same name at the same moment: the name goes to
            // neither, and both take the next one.
            const auto others = staging_folders(out.path());
            if (std::count_if(others.begin(), others.end(), [&](const StagingFolder& folder) {
                    return staging_reserves({folder}, candidate);
                }) > 1) {
                QDir(staging).removeRecursively();
                continue;
            }
            release_dir_ = out.filePath(candidate);
            staging_dir_ = staging;
            // Nobody knows the staging folder: messages name what is written by the path it has
            // once the release is published.
            shown_staging_.emplace(staging_dir_, release_dir_);
            renamed_ = k != 0;
            result_ = BuildResult(release_dir_);
            return;
        }
    }

    // The cover files are written beside the tracks; a track waits for them only when it is
    // tagged. A cover that fails stops the tracks and is the failure reported.
    void cover() {
        if (!project_.cover_source) return;
        cover_ = run_beside([this] {
                     try {
                         return _write_cover(project_, artwork_, QDir(staging_dir_), cover_files_,
                                             cover_notes_);
                     } catch (...) {
                         cover_failed_ = true;
                         throw;
                     }
                 }).share();
    }

    // Every track is checked (its first digest taken, its audio decoded unless a result is kept)
    // and delivered, side by side: a track is delivered as soon as its own check passed. A damaged
    // track stops the deliveries, the other checks finish, and the build fails with every damaged
    // track named, as the findings name them.
    void tracks() {
        const std::size_t count = project_.tracks.size();
        digests_before_.assign(count, QString());
        _CheckBoard board(count);
        AudioChecks& audio = audio_;
        std::mutex audio_mutex;
        const auto raise = [] { throw BuildCancelled(BUILD_CANCELLED_MESSAGE); };
        std::future<void> checks = run_beside([&] {
            try {
                run_parallel(
                    static_cast<int>(count), worker_count(),
                    [&](int index, const CancelCallback& stop) {
                        const Track& track = project_.tracks[index];
                        const QString digest = sha256_file(track.source);
                        digests_before_[index] = digest;
                        const AudioCheck check =
                            AudioCheckCache::shared().check(track.source, digest, stop, raise, true);
                        {
                            std::lock_guard lock(audio_mutex);
                            audio.emplace(index, check);
                        }
                        board.passed(index, check.damaged);
                    },
                    cancelled_);
            } catch (...) {
                board.failed();
                throw;
            }
        });
        std::vector<_TrackFiles> files;
        std::exception_ptr delivery_failure;
        try {
            files = deliver(board);
        } catch (...) {
            delivery_failure = std::current_exception();
        }
        checks.get();  // a check that could not run is the failure
        ruled_findings_ = ruled_build_findings(project_, allow_cmyk_, audio, facts_);
        findings_.assign(ruled_findings_.begin(), ruled_findings_.end());
        QStringList errors;
        for (const Issue& issue : findings_) {
            if (issue.is_error()) errors << issue.message;
        }
        if (!errors.isEmpty()) throw InvalidInputError(errors.join(QLatin1Char('\n')));
        if (cover_.valid()) {
            cover_.wait();
            if (cover_failed_) cover_.get();  // throws the cover's failure
        }
        if (delivery_failure) std::rethrow_exception(delivery_failure);
        record(files);
    }

    // Copies and ready files, tracks side by side; progress counts finished files and names them.
    std::vector<_TrackFiles> deliver(_CheckBoard& board) {
        const int packs = (project_.distribution_pack ? 1 : 0) + (project_.tagged_pack ? 1 : 0);
        const int total = std::max(1, static_cast<int>(project_.tracks.size()) * packs);
        std::vector<_TrackFiles> files(project_.tracks.size());
        SharedCallbacks shared(progress_, cancelled_);
        int done = 0;
        const auto finished = [&](const QString& name) {
            std::lock_guard lock(done_mutex_);
            ++done;
            shared.report(done * 85 / total, name);
        };
        const QDir root(staging_dir_);
        run_parallel(
            static_cast<int>(project_.tracks.size()), worker_count(),
            [&](int index, const CancelCallback& stop) {
                const Track& track = project_.tracks[index];
                // A damaged track elsewhere ends the deliveries quietly: the checks' finding is
                // the failure.
                if (!board.wait_passed(index, stop)) {
                    if (board.stopped()) return;
                    throw BuildCancelled(BUILD_CANCELLED_MESSAGE);
                }
                try {
                    if (is_cancelled(stop)) throw BuildCancelled(BUILD_CANCELLED_MESSAGE);
                    files[index] = deliver_track(track, root, finished, stop);
                } catch (...) {
                    if (board.stopped()) return;
                    throw;
                }
            },
            [&] { return cover_failed_ || board.stopped() || is_cancelled(cancelled_); });
        return files;
    }

    _TrackFiles deliver_track(const Track& track, const QDir& root,
                              const std::function<void(const QString&)>& finished,
                              const CancelCallback& stop) {
        _TrackFiles written;
        if (project_.distribution_pack) {
            const QString copy_name = track_filename(
                track, project_.naming_template, extension_for(OutputFormat::SOURCE, track.source));
            const QString copy = QDir(root.filePath(ORIGINALS_DIR)).filePath(copy_name);
            _atomic_copy(track.source, copy);
            written.copy = copy;
            finished(copy_name);
        }
        if (project_.tagged_pack) {
            const QString ready_name = track_filename(
                track, project_.naming_template, extension_for(project_.output_format, track.source));
            const QString ready = QDir(root.filePath(READY_DIR)).filePath(ready_name);
            const auto cover_when_ready = [this] {
                const std::shared_future<_Cover> mine = cover_;  // one copy per thread
                return mine.valid() ? mine.get() : _Cover{};
            };
            OutputVerification verification = [&] {
                try {
                    return _write_ready_file(track.source, ready, project_, track,
                                             cover_when_ready, stop);
                } catch (const UnsupportedTagFormat& error) {
                    throw InvalidInputError(error.message());
                }
            }();
            // The reports give the path the file has once the release is published.
            verification.path = published(ready);
            written.ready = ready;
            written.verification = std::move(verification);
            finished(ready_name);
        }
        return written;
    }

    // The files in the order they are recorded whichever finished first: the cover files, then
    // per track the copy and the ready file.
    void record(std::vector<_TrackFiles>& files) {
        result_.issues = findings_;
        if (renamed_) {
            result_.issues.emplace_back(
                QStringLiteral("warning"),
                QStringLiteral("Предыдущая сборка сохранена. Для новой создана папка с "
                               "отметкой времени."));
        }
        staged_files_ << cover_files_;
        result_.issues.insert(result_.issues.end(), cover_notes_.begin(), cover_notes_.end());
        for (_TrackFiles& written : files) {
            if (written.copy) staged_files_ << *written.copy;
            if (written.ready) {
                staged_files_ << *written.ready;
                result_.verifications.push_back(written.verification->to_dict());
            }
            read_back_.push_back(std::move(written.verification));
        }
    }

    // Manifests, the verification reports, the project copy and the checksum list.
    void reports() {
        const QDir root(staging_dir_);
        const QString metadata = root.filePath(METADATA_DIR);
        staged_files_ << write_metadata(
            project_, metadata, result_.issues, staged_files_,
            artwork_.valid() ? std::optional<QString>(artwork_.get().thumbnail) : std::nullopt,
            read_back_, ruled_findings_, accepted_);

        bool all_ok = true;
        Json files = Json::array();
        for (const Json& verification : result_.verifications) {
            all_ok = all_ok && verification.value("ok", false);
            files.push_back(verification);
        }
        Json report_json = Json::object();
        report_json["schema"] = 1;
        report_json["all_ok"] = all_ok;
        report_json["files"] = std::move(files);
        const QString verification_path =
            QDir(metadata).filePath(QStringLiteral("output-verification.json"));
        write_text_file_atomic(verification_path, json_text(report_json),
                               _copy_partial(verification_path));
        staged_files_ << verification_path;

        // The same report under the name the MP3 control expects.
        if (project_.output_format == OutputFormat::MP3) {
            const QString control =
                QDir(metadata).filePath(QStringLiteral("vk-control-report.json"));
            write_text_file_atomic(control, _read_text(verification_path), _copy_partial(control));
            staged_files_ << control;
        }

        const QString project_copy = root.filePath(QStringLiteral("KR-T_PROJECT.krt.json"));
        save_project(project_, project_copy);
        staged_files_ << project_copy;

        const QString checksums =
            QDir(metadata).filePath(QStringLiteral("checksums.sha256"));
        write_checksums(staged_files_, staging_dir_, checksums);
        staged_files_ << checksums;
    }

    // The sources must be exactly what they were.
    void verify() {
        result_.source_hashes_unchanged = _source_digests(project_) == digests_before_;
        if (!result_.source_hashes_unchanged) {
            throw ProcessingError(
                QStringLiteral("Хэш исходного файла изменился. Сборка остановлена."));
        }
    }

    // Everything is written and forced to disk: the release gets its name in one step.
    void publish() {
        sync_folder_tree(staging_dir_);
        if (!publish_folder(staging_dir_, release_dir_)) {
            throw FileSystemError(
                QStringLiteral("Папка «%1» появилась во время сборки; новая сборка не сохранена.")
                    .arg(_shown(release_dir_)));
        }
        for (const QString& file : staged_files_) result_.created_files << published(file);
    }

    // The failure being handled, as the user is told it: a full disk with what the release needs
    // and what the disk has now that the staging folder is gone; any other with the release
    // folder's name where a text from a tool or library named the staging folder.
    [[noreturn]] void failed() const {
        try {
            throw;
        } catch (const Cancelled&) {
            throw;
        } catch (const DiskFullError& error) {
            const std::int64_t free = free_space_bytes(*project_.output_dir).value_or(0);
            // The build failed with this much free, so it needed more, whatever the estimate.
            throw DiskFullError(error.file(), space_text(std::max(needed_bytes(), free + 1), free));
        } catch (const KrtError& error) {
            error.rethrow_with(published_text(error.message()));
        }
    }

    // What the whole release takes on disk: each copy as large as its source; each ready file as
    // its format makes it from the decoded length (a lossless one as uncompressed samples, its
    // largest size, a lossy one at its bit rate, a copy as its source); the cover copied, the
    // normalised cover beside the tracks and in every one of them; and the margin the check
    // before the build keeps.
    std::int64_t needed_bytes() const {
        std::int64_t total = FREE_SPACE_MARGIN;
        if (project_.cover_source) {
            const std::int64_t original = QFileInfo(*project_.cover_source).size();
            std::int64_t cover = original;
            if (artwork_.valid() && artwork_.wait_for(std::chrono::seconds(0)) ==
                                        std::future_status::ready) {
                cover = artwork_.get().cover.data.size();
            }
            const std::int64_t embedded =
                project_.tagged_pack ? static_cast<std::int64_t>(project_.tracks.size()) : 0;
            total += original + cover * (1 + embedded);
        }
        for (std::size_t i = 0; i < project_.tracks.size(); ++i) {
            const Track& track = project_.tracks[i];
            const std::int64_t source = QFileInfo(track.source).size();
            if (project_.distribution_pack) total += source;
            if (!project_.tagged_pack) continue;
            std::optional<double> seconds = track.info.duration;
            if (const auto found = audio_.find(i);
                found != audio_.end() && found->second.decoded_seconds) {
                seconds = found->second.decoded_seconds;
            }
            double bytes_per_second = 0.0;
            switch (project_.output_format) {
                case OutputFormat::MP3: bytes_per_second = 320000 / 8.0; break;
                case OutputFormat::M4A: bytes_per_second = 256000 / 8.0; break;
                case OutputFormat::OGG: bytes_per_second = 256000 / 8.0; break;
                case OutputFormat::OPUS: bytes_per_second = 192000 / 8.0; break;
                case OutputFormat::FLAC:
                    bytes_per_second = double(track.info.sample_rate.value_or(48000)) *
                                       track.info.channels.value_or(2) *
                                       ((track.info.bit_depth.value_or(24) + 7) / 8);
                    break;
                case OutputFormat::SOURCE: break;
            }
            total += seconds && bytes_per_second > 0
                         ? static_cast<std::int64_t>(*seconds * bytes_per_second)
                         : source;
        }
        return total;
    }

    QString published(const QString& staged) const {
        return release_dir_ + staged.mid(staging_dir_.size());
    }
    QString published_text(QString text) const {
        if (staging_dir_.isEmpty()) return text;
        text.replace(_shown(staging_dir_), _shown(release_dir_));
        return text.replace(staging_dir_, release_dir_);
    }

    const Project& project_;
    const ProgressCallback& progress_;
    const CancelCallback& cancelled_;
    const bool allow_cmyk_;
    const QSet<QString>& accepted_;

    _Artwork artwork_;
    QString release_dir_;
    QString staging_dir_;
    std::optional<FolderShownAsFinal> shown_staging_;
    bool renamed_ = false;
    ProjectFacts facts_;  // the disk as the check before anything was written found it
    std::vector<Issue> findings_;
    std::vector<RuledIssue> ruled_findings_;
    std::vector<QString> digests_before_;
    AudioChecks audio_;  // what the checks found, by track position
    std::shared_future<_Cover> cover_;
    QStringList cover_files_;
    std::vector<Issue> cover_notes_;
    std::atomic<bool> cover_failed_{false};
    std::mutex done_mutex_;
    QStringList staged_files_;
    std::vector<std::optional<OutputVerification>> read_back_;  // by track position
    BuildResult result_{QString()};
};

}  // namespace

BuildResult build_release(const Project& project, const ProgressCallback& progress,
                          const CancelCallback& cancelled, bool allow_cmyk,
                          const QSet<QString>& accepted) {
    return ReleaseBuild(project, progress, cancelled, allow_cmyk, accepted).run();
}

}  // namespace vornax
