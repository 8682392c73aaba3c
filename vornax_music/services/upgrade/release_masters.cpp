/*
 * Turns a project into album export choices, checks files the way an added track is checked, and
 * swaps track sources for exported masters and back. release_album builds one AlbumTrack and one
 * ExportChoices per track, with absolute paths and the release's values for blank ones.
 * master_swaps pairs each source with its exported track's FLAC or WAV and probes and hashes that
 * master through check_source_file. apply_source_swaps writes those facts into matching tracks and
 * returns what they held, which revert_source_swaps replays in reverse to restore them.
 */
#include "vornax_music/services/upgrade/release_masters.h"

#include <QFileInfo>
#include <exception>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/paths.h"
#include "vornax_music/services/audio_probe.h"
#include "vornax_music/services/checksum_service.h"

namespace vornax::upgrade {

ReleaseAlbum release_album(const Project& project) {
    ReleaseAlbum album;
    album.artist = project.release.artist.trimmed();
    album.album = project.release.title.trimmed();
    for (const Track& track : project.tracks) {
        // The path is made absolute once, so the album track and its choices name the same file
        // whatever the working folder.
        const QString path = QFileInfo(track.source).absoluteFilePath();
        const QFileInfo file(path);
        const QString title = track.title.trimmed();
        // A blank title falls back differently in the two lists: "song.wav" is listed as
        // "song.wav" here but tagged as "song" below.
        album.tracks.push_back({title.isEmpty() ? file.fileName() : title, path});
        ExportChoices choices;
        choices.source = path;
        choices.title = title.isEmpty() ? file.completeBaseName() : title;
        choices.artist = track.artist.trimmed().isEmpty() ? album.artist : track.artist.trimmed();
        choices.album = album.album;
        choices.genre = track.genre.trimmed().isEmpty() ? project.release.genre.trimmed()
                                                        : track.genre.trimmed();
        if (project.cover_source) {
            choices.cover_source = QFileInfo(*project.cover_source).absoluteFilePath();
        }
        album.choices.push_back(std::move(choices));
    }
    return album;
}

SourceFacts check_source_file(const QString& path) {
    SourceFacts facts;
    facts.source = path;
    // The probe runs before the hash, so a probe failure leaves both info and digest empty, while
    // a hash failure keeps the probed info.
    try {
        facts.info = probe(path);
        facts.source_sha256 = sha256_file(path);
    } catch (const KrtError& error) {
        facts.status = PROBE_FAILED_PREFIX + error.message();
    } catch (const std::exception& error) {
        facts.status = PROBE_FAILED_PREFIX + QStringLiteral("файл не удалось прочитать (%1).")
                                                 .arg(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        facts.status = PROBE_FAILED_PREFIX + QStringLiteral("непредвиденная ошибка.");
    }
    return facts;
}

SourceFacts source_facts_of(const Track& track) {
    return {track.source, track.info, track.source_sha256, track.status};
}

QString exported_master(const UpgradeExportResult& result) {
    // FLAC first: the same 24-bit audio in less space.
    for (const char* extension : {"flac", "wav"}) {
        for (const QString& file : result.created_files) {
            if (QFileInfo(file).suffix().compare(QLatin1String(extension), Qt::CaseInsensitive) ==
                0) {
                return file;
            }
        }
    }
    throw InvalidInputError(QStringLiteral(
        "Для релиза нужен мастер 24-bit: экспортируйте альбом в FLAC или WAV 24-bit."));
}

std::vector<SourceSwap> master_swaps(const std::vector<QString>& sources,
                                     const AlbumExportResult& exported,
                                     const CancelCallback& cancelled) {
    // Sources and exports are paired by index, so their counts must match.
    if (sources.size() != exported.tracks.size()) {
        throw InvalidInputError(
            QStringLiteral("Экспорт альбома не соответствует его трекам: треков %1, экспортов %2.")
                .arg(sources.size())
                .arg(exported.tracks.size()));
    }
    // Every master is found before any is read, so a missing format is told at once.
    std::vector<QString> masters;
    // exported_master throws on the first track with neither FLAC nor WAV, before any probe or
    // hash has run.
    for (const UpgradeExportResult& track : exported.tracks) {
        masters.push_back(exported_master(track));
    }
    std::vector<SourceSwap> swaps;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        // Cancellation is asked before each master, so a stop during a probe takes effect at the
        // next file; the swaps built so far are discarded with the exception.
        if (cancelled && cancelled()) {
            throw Cancelled(QStringLiteral("Замена исходников отменена пользователем."));
        }
        SourceSwap swap;
        // Only the path of `before` is filled; apply_source_swaps replaces it with the facts the
        // track really holds.
        swap.before.source = sources[i];
        swap.after = check_source_file(masters[i]);
        if (swap.after.status.startsWith(PROBE_FAILED_PREFIX)) {
            throw ProcessingError(
                QStringLiteral("Мастер трека не читается. %1").arg(swap.after.status));
        }
        swaps.push_back(std::move(swap));
    }
    return swaps;
}

std::vector<SourceSwap> apply_source_swaps(std::vector<Track>& tracks,
                                           const std::vector<SourceSwap>& swaps) {
    std::vector<SourceSwap> applied;
    for (const SourceSwap& swap : swaps) {
        // One swap can match several tracks sharing a source under different spellings; each gets
        // its own entry in the result.
        for (Track& track : tracks) {
            if (!same_path(track.source, swap.before.source)) continue;
            // The track's facts are captured before its fields are overwritten, so `before` keeps
            // what revert needs.
            SourceSwap done{source_facts_of(track), swap.after};
            track.source = swap.after.source;
            track.info = swap.after.info;
            track.source_sha256 = swap.after.source_sha256;
            track.status = swap.after.status;
            applied.push_back(std::move(done));
        }
    }
    return applied;
}

int revert_source_swaps(std::vector<Track>& tracks, const std::vector<SourceSwap>& swaps) {
    int reverted = 0;
    // Latest first, so a track swapped twice walks back to its first source.
    for (auto it = swaps.rbegin(); it != swaps.rend(); ++it) {
        const SourceSwap& swap = *it;
        for (Track& track : tracks) {
            // A track moved away from `after` since the swap is skipped; a track walked back
            // through two swaps counts twice, e.g. A→B then B→C reverts C→B and then B→A for a
            // total of 2.
            if (!same_path(track.source, swap.after.source)) continue;
            track.source = swap.before.source;
            track.info = swap.before.info;
            track.source_sha256 = swap.before.source_sha256;
            track.status = swap.before.status;
            ++reverted;
        }
    }
    return reverted;
}

}  // namespace vornax::upgrade
