#include "vornax_music/services/package_builder.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <mutex>
#include <atomic>
#include <functional>
#include <future>
#include <optional>

#include "vornax_music/domain/naming.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/files.h"
#include "vornax_music/platform/formats.h"
#include "vornax_music/platform/json_text.h"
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
#include "vornax_music/services/project_io.h"

namespace vornax {

namespace {

constexpr qint64 COPY_CHUNK_SIZE = 1048576;
const QString READY_DIR = QStringLiteral("01_READY");
const QString ORIGINALS_DIR = QStringLiteral("02_ORIGINALS");
const QString ARTWORK_DIR = QStringLiteral("03_ARTWORK");
const QString METADATA_DIR = QStringLiteral("04_METADATA");

QString _shown(const QString& path) { return QDir::toNativeSeparators(path); }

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

// Writes a copy of `source` into the open `out` in 1 MiB chunks, flushed, and returns the SHA-256
// of the bytes copied, so the copy is the source's one read.
QString _copy_into(const QString& source, QFile& out) {
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Не удалось прочитать файл «%1»: %2.")
                                  .arg(_shown(source), in.errorString()));
    }
    Sha256Stream digest(_shown(source));
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(COPY_CHUNK_SIZE);
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            throw FileSystemError(QStringLiteral("Не удалось прочитать файл «%1»: %2.")
                                      .arg(_shown(source), in.errorString()));
        }
        write_all(out, chunk);
        digest.add(chunk);
    }
    flush_written(out);
    return digest.hex();
}

// Copies `source` into `partial`, created afresh; committing it is the caller's step.
// Returns the SHA-256 of the bytes copied.
QString _copy_into_new_file(const QString& source, const QString& partial) {
    QFile out;
    create_new_file(out, partial);
    return _copy_into(source, out);
}

// Returns the SHA-256 of the bytes copied.
QString _atomic_copy(const QString& source, const QString& target) {
    _make_folder(QFileInfo(target).absolutePath());
    QString digest;
    write_through_partial(target, _copy_partial(target),
                          [&](QFile& out) { digest = _copy_into(source, out); });
    return digest;
}

// The hidden partial file is ours, not the user's: a message that names it names the source
// the user chose instead.
QString _naming_source(QString message, const QString& partial, const QString& source) {
    message.replace(_shown(partial), _shown(source));
    message.replace(partial, _shown(source));
    message.replace(QFileInfo(partial).fileName(), QFileInfo(source).fileName());
    return message;
}

template <typename Kind>
[[noreturn]] void _rethrow_naming_source(const Kind& error, const QString& partial,
                                         const QString& source) {
    throw Kind(_naming_source(error.message(), partial, source));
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
                                     const CancelCallback& cancelled,
                                     std::optional<QString>& source_digest) {
    _make_folder(QFileInfo(target).absolutePath());
    const QString partial = _processed_partial(target);
    remove_file_quietly(partial);
    try {
        if (project.output_format == OutputFormat::SOURCE) {
            source_digest = _copy_into_new_file(source, partial);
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
        try {
            throw;
        } catch (const BuildCancelled&) {
            throw;
        } catch (const UnsupportedTagFormat& error) {
            _rethrow_naming_source(error, partial, source);
        } catch (const InvalidInputError& error) {
            _rethrow_naming_source(error, partial, source);
        } catch (const ToolTimeoutError& error) {
            _rethrow_naming_source(error, partial, source);
        } catch (const FileSystemError& error) {
            _rethrow_naming_source(error, partial, source);
        } catch (const LibraryError& error) {
            _rethrow_naming_source(error, partial, source);
        } catch (const ProcessingError& error) {
            _rethrow_naming_source(error, partial, source);
        }
    }
}

// Removes the release folder this build created, with everything in it: a folder under a
// release's name exists only for a build that finished and verified. The folder was new (its name
// was free), so nothing else is in it. Deletions that fail are ignored: the original failure is
// what the user needs to see.
void _remove_unfinished(const QString& release_dir) {
    const QFileInfo info(release_dir);
    if (info.isDir() && !info.isSymLink()) QDir(release_dir).removeRecursively();
}

bool _exists(const QString& path) {
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Creates the release folder under a free name: the plain name, else "{name} — повтор {stamp}",
// else with "-2", "-3", … after the stamp. Returns the folder and whether the name had to change.
std::pair<QString, bool> _create_release_folder(const QString& output_dir, const QString& name) {
    _make_folder(output_dir);
    const QDir out(QFileInfo(output_dir).absoluteFilePath());
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString repeat = name + QStringLiteral(" — повтор ") + stamp;
    for (int k = 0;; ++k) {
        const QString candidate =
            k == 0 ? name : (k == 1 ? repeat : repeat + QLatin1Char('-') + QString::number(k));
        const QString path = out.filePath(candidate);
        if (_exists(path)) continue;
        if (out.mkdir(candidate)) return {path, k != 0};
        // Someone else took the name in between: try the next one.
        if (_exists(path)) continue;
        throw FileSystemError(
            QStringLiteral("Не удалось создать папку релиза «%1».").arg(_shown(path)));
    }
}

QString _read_text(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        throw FileSystemError(QStringLiteral("Не удалось прочитать файл «%1»: %2.")
                                  .arg(_shown(path), file.errorString()));
    }
    return QString::fromUtf8(file.readAll());
}

// Digests of the sources whose `wanted` entry is true (the others stay empty), several at once.
std::vector<QString> _source_digests(const Project& project, const std::vector<bool>& wanted) {
    std::vector<QString> digests(project.tracks.size());
    run_parallel(static_cast<int>(project.tracks.size()), worker_count(),
                 [&](int i, const CancelCallback&) {
                     if (wanted[i]) digests[i] = sha256_file(project.tracks[i].source);
                 });
    return digests;
}

// Whether a track's bytes are copied by the build: then the copy gives its first digest.
bool _copied(const Project& project) {
    return project.distribution_pack ||
           (project.tagged_pack && project.output_format == OutputFormat::SOURCE);
}

// What the build makes of the user's cover before it knows it will go ahead: it needs nothing
// else, so it is made while the sources are checked. Nothing of it is written yet.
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

// 6. The user's cover copied as it is and the normalised "cover.jpg", when the project has a
// cover; the files written and the normaliser's notes go to `created` and `notes`.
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

// 7.–8. Every track from copy to verified ready file, in track order; the sources' first digests
// are filled in where the copy gave them.
std::vector<_TrackFiles> _deliver_tracks(const Project& project, const QDir& root,
                                         const _CoverWhenReady& cover_when_ready,
                                         std::vector<QString>& digests_before,
                                         const ProgressCallback& progress,
                                         const CancelCallback& cancelled) {
    const int packs = (project.distribution_pack ? 1 : 0) + (project.tagged_pack ? 1 : 0);
    const int total = std::max(1, static_cast<int>(project.tracks.size()) * packs);
    // Tracks run side by side, each from copy to verified ready file; what they write is
    // recorded in track order afterwards, so the result does not depend on which finished
    // first. Progress counts finished files and names them.
    std::vector<_TrackFiles> track_files(project.tracks.size());
    SharedCallbacks shared(progress, cancelled);
    std::mutex done_mutex;
    int done = 0;
    const auto finished = [&](const QString& name) {
        std::lock_guard<std::mutex> lock(done_mutex);
        ++done;
        shared.report(done * 85 / total, name);
    };
    run_parallel(
        static_cast<int>(project.tracks.size()), worker_count(),
        [&](int index, const CancelCallback& stop) {
            const Track& track = project.tracks[index];
            _TrackFiles& written = track_files[index];
            if (is_cancelled(stop)) throw BuildCancelled(BUILD_CANCELLED_MESSAGE);
            if (project.distribution_pack) {
                const QString copy_name =
                    track_filename(track, project.naming_template,
                                   extension_for(OutputFormat::SOURCE, track.source));
                const QString copy = QDir(root.filePath(ORIGINALS_DIR)).filePath(copy_name);
                digests_before[index] = _atomic_copy(track.source, copy);
                written.copy = copy;
                finished(copy_name);
            }
            if (project.tagged_pack) {
                const QString ready_name =
                    track_filename(track, project.naming_template,
                                   extension_for(project.output_format, track.source));
                const QString ready = QDir(root.filePath(READY_DIR)).filePath(ready_name);
                std::optional<QString> copied_digest;
                OutputVerification verification = [&] {
                    try {
                        return _write_ready_file(track.source, ready, project, track,
                                                 cover_when_ready, stop, copied_digest);
                    } catch (const UnsupportedTagFormat& error) {
                        throw InvalidInputError(error.message());
                    }
                }();
                if (digests_before[index].isEmpty() && copied_digest) {
                    digests_before[index] = *copied_digest;
                }
                written.ready = ready;
                written.verification = std::move(verification);
                finished(ready_name);
            }
        },
        shared.cancel_callback());
    return track_files;
}

// 9.–12. Manifests, the verification reports and the project copy.
void _write_reports(const Project& project, const _Artwork& artwork, const QDir& root,
                    const std::vector<std::optional<OutputVerification>>& read_back,
                    BuildResult& result) {
    // 9. Manifests.
    const QString metadata = root.filePath(METADATA_DIR);
    result.created_files << write_metadata(
        project, metadata, result.issues, result.created_files,
        artwork.valid() ? std::optional<QString>(artwork.get().thumbnail) : std::nullopt,
        read_back);

    // 10. Verification report.
    bool all_ok = true;
    Json files = Json::array();
    for (const Json& verification : result.verifications) {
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
    result.created_files << verification_path;

    // 11. The same report under the name the MP3 control expects.
    if (project.output_format == OutputFormat::MP3) {
        const QString control = QDir(metadata).filePath(QStringLiteral("vk-control-report.json"));
        write_text_file_atomic(control, _read_text(verification_path), _copy_partial(control));
        result.created_files << control;
    }

    // 12. Project copy.
    const QString project_copy = root.filePath(QStringLiteral("KR-T_PROJECT.krt.json"));
    save_project(project, project_copy);
    result.created_files << project_copy;
}

}  // namespace

BuildResult build_release(const Project& project, const ProgressCallback& progress,
                          const CancelCallback& cancelled, bool allow_cmyk) {
    const _Artwork artwork = _prepare_artwork(project);

    // 1. Validation, with every source decoded once; results kept from the window's background
    // checks are reused.
    std::vector<QString> hashed;
    const AudioChecks audio = run_audio_checks(
        project, cancelled, [] { throw BuildCancelled(BUILD_CANCELLED_MESSAGE); },
        AudioCheckCache::shared(), 0, &hashed);
    std::vector<Issue> findings = build_findings(project, allow_cmyk, audio);
    QStringList errors;
    for (const Issue& issue : findings) {
        if (issue.is_error()) errors << issue.message;
    }
    if (!errors.isEmpty()) throw InvalidInputError(errors.join(QLatin1Char('\n')));

    // 2. Output folder.
    if (!project.output_dir || project.output_dir->isEmpty()) {
        throw InvalidInputError(QStringLiteral("Выберите выходную папку."));
    }

    // 3.–4. The release folder, never an earlier build's.
    const Release& release = project.release;
    const std::optional<int> year = release.release_date
                                        ? std::optional<int>(release.release_date->year())
                                        : release.copyright_year;
    const auto [release_dir, renamed] = _create_release_folder(
        *project.output_dir, release_folder_name(release.artist, release.title, year));
    BuildResult result(release_dir);
    result.issues = std::move(findings);
    if (renamed) {
        result.issues.emplace_back(
            QStringLiteral("warning"),
            QStringLiteral("Предыдущая сборка сохранена. Для новой создана папка с "
                           "отметкой времени."));
    }
    const QDir root(release_dir);

    try {
        // 5. Source digests.
        // A source the build copies is hashed while it is copied, so it is read once; a source
        // the checks have just hashed keeps that digest; the others are hashed now. Every source
        // must at least open now, as hashing it would need.
        const bool copied = _copied(project);
        for (const Track& track : project.tracks) {
            if (copied && !QFile(track.source).open(QIODevice::ReadOnly)) {
                sha256_file(track.source);  // throws the usual error naming the file
            }
        }
        std::vector<bool> unhashed(project.tracks.size(), !copied);
        for (std::size_t i = 0; i < unhashed.size(); ++i) {
            if (!hashed[i].isEmpty()) unhashed[i] = false;
        }
        std::vector<QString> digests_before = _source_digests(project, unhashed);
        for (std::size_t i = 0; i < digests_before.size(); ++i) {
            if (!copied && !hashed[i].isEmpty()) digests_before[i] = hashed[i];
        }

        // The cover files are written while the tracks are delivered; a track waits for them only
        // when it is tagged. A cover that fails stops the tracks and is the failure reported, as
        // when it was written first. What they write is recorded in the same order as then.
        QStringList cover_files;
        std::vector<Issue> cover_notes;
        std::atomic<bool> cover_failed{false};  // outlives the job, which sets it
        const std::shared_future<_Cover> cover =
            run_beside([&] {
                try {
                    return _write_cover(project, artwork, root, cover_files, cover_notes);
                } catch (...) {
                    cover_failed = true;
                    throw;
                }
            }).share();
        std::vector<_TrackFiles> track_files;
        try {
            track_files = _deliver_tracks(
                project, root,
                [&cover] {
                    const std::shared_future<_Cover> mine = cover;  // one copy per thread
                    return mine.get();
                },
                digests_before, progress, [&] { return cover_failed || is_cancelled(cancelled); });
            cover.wait();
        } catch (...) {
            cover.wait();
            if (cover_failed) cover.get();  // throws the cover's failure
            throw;
        }
        cover.get();  // throws the cover's failure
        result.created_files << cover_files;
        result.issues.insert(result.issues.end(), cover_notes.begin(), cover_notes.end());
        std::vector<std::optional<OutputVerification>> read_back;
        for (_TrackFiles& written : track_files) {
            if (written.copy) result.created_files << *written.copy;
            if (written.ready) {
                result.created_files << *written.ready;
                result.verifications.push_back(written.verification->to_dict());
            }
            read_back.push_back(std::move(written.verification));
        }
        _write_reports(project, artwork, root, read_back, result);

        // 13. Checksums over everything written.
        const QString checksums =
            QDir(root.filePath(METADATA_DIR)).filePath(QStringLiteral("checksums.sha256"));
        write_checksums(result.created_files, release_dir, checksums);
        result.created_files << checksums;

        // 14. The sources must be exactly what they were.
        result.source_hashes_unchanged =
            _source_digests(project, std::vector<bool>(project.tracks.size(), true)) ==
            digests_before;
        if (!result.source_hashes_unchanged) {
            throw ProcessingError(
                QStringLiteral("Хэш исходного файла изменился. Сборка остановлена."));
        }
    } catch (...) {
        _remove_unfinished(release_dir);
        throw;
    }

    // 15. Done.
    report(progress, 100, QStringLiteral("Готово"));
    return result;
}

}  // namespace vornax
