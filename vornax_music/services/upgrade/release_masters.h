#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "vornax_music/domain/models.h"
#include "vornax_music/platform/callbacks.h"
#include "vornax_music/services/upgrade/album_analysis.h"
#include "vornax_music/services/upgrade/album_export.h"
#include "vornax_music/services/upgrade/export_request.h"

// A release's tracks upgraded as an album, and the exported masters taking the sources' places in
// the release (and giving them back).
namespace vornax::upgrade {

// A release's tracks as an album: each track named by its title (the file name without one),
// exported with its own title, its artist (the release's when blank), the release's title as the
// album and its genre (the release's when blank), with the release's cover.
struct ReleaseAlbum {
    std::vector<AlbumTrack> tracks;
    std::vector<ExportChoices> choices;  // same order; no output folder and no formats yet
    QString artist;                      // the release's
    QString album;                       // the release's title
};

ReleaseAlbum release_album(const Project& project);

// What adding a file to the release finds about it: the source, its technical facts, its content
// digest and the track's status.
struct SourceFacts {
    QString source;
    AudioInfo info;
    QString source_sha256;
    QString status = QStringLiteral("Готов");

    bool operator==(const SourceFacts&) const = default;
};

// Probes and hashes `path` as the tracks page does for an added file: a failure becomes the
// status "Ошибка: {message}" and keeps what was found before it.
SourceFacts check_source_file(const QString& path);

// A track's source and its facts as the track holds them.
SourceFacts source_facts_of(const Track& track);

// One track's source replaced: `before` as the track held it, `after` the file that took its place.
struct SourceSwap {
    SourceFacts before;
    SourceFacts after;

    bool operator==(const SourceSwap&) const = default;
};

// The 24-bit master among an exported track's files: the FLAC, else the WAV. Throws
// InvalidInputError when the export made neither.
QString exported_master(const UpgradeExportResult& result);

// For each exported track, its source (the album's `sources`, same order) and its 24-bit master,
// checked as an added file would be. The master's check runs here, on the caller's thread;
// `cancelled` is asked between the files.
std::vector<SourceSwap> master_swaps(const std::vector<QString>& sources,
                                     const AlbumExportResult& exported,
                                     const CancelCallback& cancelled = {});

// Every track whose source is a swap's `before` file (under any spelling of its path) takes the
// `after` file and its facts; every other field of the track is kept. Returns the swaps applied,
// with `before` as those tracks held it.
std::vector<SourceSwap> apply_source_swaps(std::vector<Track>& tracks,
                                           const std::vector<SourceSwap>& swaps);

// The way back: every track whose source is still a swap's `after` file takes the `before` file
// and its facts again, the latest swap first. Returns how many tracks went back.
int revert_source_swaps(std::vector<Track>& tracks, const std::vector<SourceSwap>& swaps);

}  // namespace vornax::upgrade
