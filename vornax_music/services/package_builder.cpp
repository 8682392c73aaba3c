#include "vornax_music/services/package_builder.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <optional>

#include "vornax_music/domain/naming.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/files.h"
#include "vornax_music/platform/json_text.h"
#include "vornax_music/services/audio_converter.h"
#include "vornax_music/services/checksum_service.h"
#include "vornax_music/services/cover_normalizer.h"
#include "vornax_music/services/cover_service.h"
#include "vornax_music/services/manifest_writer.h"
#include "vornax_music/services/metadata_writer.h"
#include "vornax_music/services/output_verifier.h"
#include "vornax_music/services/project_checks.h"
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

// Copies `source` into `partial`, created afresh; committing it is the caller's step.
void _copy_into_new_file(const QString& source, const QString& partial) {
    QFile out;
    create_new_file(out, partial);
    _copy_into(source, out);
}

void _atomic_copy(const QString& source, const QString& target) {
    _make_folder(QFileInfo(target).absolutePath());
    write_through_partial(target, _copy_partial(target),
                          [&source](QFile& out) { _copy_into(source, out); });
}

OutputVerification _write_ready_file(const QString& source, const QString& target,
                                     const Project& project, const Track& track,
                                     const std::optional<QByteArray>& cover_bytes,
                                     const std::optional<QString>& sidecar_path,
                                     const CancelCallback& cancelled) {
    _make_folder(QFileInfo(target).absolutePath());
    const QString partial = _processed_partial(target);
    remove_file_quietly(partial);
    try {
        if (project.output_format == OutputFormat::SOURCE) {
            _copy_into_new_file(source, partial);
        } else {
            prepare_partial(partial);
            convert_audio(source, partial, project.output_format);
        }
        MetadataWriter().write(partial, track, project.release, cover_bytes);
        commit_partial(partial, target);
        OutputVerification verification =
            OutputVerifier().verify(target, track, project.release, cover_bytes, sidecar_path,
                                    cancelled, project.output_format == OutputFormat::MP3);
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

// Removes every partial entry below the release folder, then the folder itself when it is empty.
// Deletions that fail are ignored: the original failure is what the user needs to see.
void _clean_up(const QString& release_dir) {
    QStringList partials;
    QDirIterator it(release_dir,
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().contains(RELEASE_PART_MARK)) partials << path;
    }
    for (const QString& path : partials) {
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink()) {
            QDir(path).removeRecursively();
        } else {
            QFile::remove(path);
        }
    }
    QDir dir(release_dir);
    if (dir.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        QDir().rmdir(release_dir);
    }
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

std::vector<QString> _source_digests(const Project& project) {
    std::vector<QString> digests;
    for (const Track& track : project.tracks) digests.push_back(sha256_file(track.source));
    return digests;
}

}  // namespace

BuildResult build_release(const Project& project, const ProgressCallback& progress,
                          const CancelCallback& cancelled, bool allow_cmyk) {
    // 1. Validation.
    std::vector<Issue> findings = validate_project(project);
    if (project.cover_source) {
        for (Issue& issue : validate_cover(*project.cover_source, project.profile, allow_cmyk)) {
            findings.push_back(std::move(issue));
        }
    }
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
        // 5. Source digests. A failure here leaves only the new, empty folder, which the clean-up
        // removes as well.
        const std::vector<QString> digests_before = _source_digests(project);

        // 6. Cover.
        std::optional<QByteArray> cover_bytes;
        std::optional<QString> sidecar_path;
        if (project.cover_source) {
            const QString artwork = root.filePath(ARTWORK_DIR);
            _make_folder(artwork);
            const QString suffix = QFileInfo(*project.cover_source).suffix().toLower();
            const QString original =
                QDir(artwork).filePath(QStringLiteral("cover_original") +
                                       (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix));
            _atomic_copy(*project.cover_source, original);
            result.created_files << original;

            const QString cover_jpg = QDir(artwork).filePath(QStringLiteral("cover.jpg"));
            const QString partial = _processed_partial(cover_jpg);
            remove_file_quietly(partial);
            try {
                const NormalizedCover normalized =
                    CoverNormalizer().normalize(*project.cover_source, partial);
                commit_partial(partial, cover_jpg);
                cover_bytes = normalized.data;
                for (const QString& note : normalized.warnings) {
                    result.issues.emplace_back(QStringLiteral("warning"), note,
                                               QStringLiteral("cover"));
                }
            } catch (...) {
                remove_file_quietly(partial);
                throw;
            }
            sidecar_path = cover_jpg;
            result.created_files << cover_jpg;
        }

        // 7.–8. Tracks.
        const int packs = (project.distribution_pack ? 1 : 0) + (project.tagged_pack ? 1 : 0);
        const int total = std::max(1, static_cast<int>(project.tracks.size()) * packs);
        int done = 0;
        for (const Track& track : project.tracks) {
            if (is_cancelled(cancelled)) throw BuildCancelled(BUILD_CANCELLED_MESSAGE);
            if (project.distribution_pack) {
                const QString copy_name =
                    track_filename(track, project.naming_template,
                                   extension_for(OutputFormat::SOURCE, track.source));
                const QString copy = QDir(root.filePath(ORIGINALS_DIR)).filePath(copy_name);
                _atomic_copy(track.source, copy);
                result.created_files << copy;
                ++done;
                report(progress, done * 85 / total, copy_name);
            }
            if (project.tagged_pack) {
                const QString ready_name =
                    track_filename(track, project.naming_template,
                                   extension_for(project.output_format, track.source));
                const QString ready = QDir(root.filePath(READY_DIR)).filePath(ready_name);
                OutputVerification verification = [&] {
                    try {
                        return _write_ready_file(track.source, ready, project, track, cover_bytes,
                                                 sidecar_path, cancelled);
                    } catch (const UnsupportedTagFormat& error) {
                        throw InvalidInputError(error.message());
                    }
                }();
                result.created_files << ready;
                result.verifications.push_back(verification.to_dict());
                ++done;
                report(progress, done * 85 / total, ready_name);
            }
        }

        // 9. Manifests.
        const QString metadata = root.filePath(METADATA_DIR);
        result.created_files << write_metadata(project, metadata, result.issues,
                                               result.created_files);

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
            const QString control =
                QDir(metadata).filePath(QStringLiteral("vk-control-report.json"));
            write_text_file_atomic(control, _read_text(verification_path), _copy_partial(control));
            result.created_files << control;
        }

        // 12. Project copy.
        const QString project_copy = root.filePath(QStringLiteral("KR-T_PROJECT.krt.json"));
        save_project(project, project_copy);
        result.created_files << project_copy;

        // 13. Checksums over everything written.
        const QString checksums = QDir(metadata).filePath(QStringLiteral("checksums.sha256"));
        write_checksums(result.created_files, release_dir, checksums);
        result.created_files << checksums;

        // 14. The sources must be exactly what they were.
        result.source_hashes_unchanged = _source_digests(project) == digests_before;
        if (!result.source_hashes_unchanged) {
            throw ProcessingError(
                QStringLiteral("Хэш исходного файла изменился. Сборка остановлена."));
        }
    } catch (...) {
        _clean_up(release_dir);
        throw;
    }

    // 15. Done.
    report(progress, 100, QStringLiteral("Готово"));
    return result;
}

}  // namespace vornax
