#pragma once

#include <QSet>
#include <QString>

#include "vornax_music/domain/models.h"
#include "vornax_music/platform/callbacks.h"

namespace vornax {

// Message of the BuildCancelled raised when the user stops a build before a track.
inline const QString BUILD_CANCELLED_MESSAGE = QStringLiteral("Сборка отменена пользователем.");

// Turns a validated project into a new release folder inside its output folder: ready files
// (copied or converted, tagged and verified), optional copies of the sources, the cover and its
// normalised JPEG, the manifests, "output-verification.json" (and "vk-control-report.json" for
// MP3), the project copy and "checksums.sha256". Sources are only read; their digests are compared
// before and after. Progress goes from 1 to 85 while files are written, then 100 "Готово".
// Findings that need no decode are refused before anything is decoded or written; each source is
// then checked for damaged audio (results kept in the user's cache are reused) and delivered as
// soon as its own check passed. Everything is written into a hidden staging folder beside the
// release folder (release_staging.h) and published under the release's name by one rename once
// complete, so a folder under a release's name is always a finished one, even after a crash.
// Failures (a cancellation included) remove the staging folder and are raised with a message for
// the user. Sources and earlier releases are never touched. `accepted` holds the keys
// (finding_key) of the findings the user marked «Это верно»: the report lists them as such.
BuildResult build_release(const Project& project, const ProgressCallback& progress = {},
                          const CancelCallback& cancelled = {}, bool allow_cmyk = false,
                          const QSet<QString>& accepted = {});

}  // namespace vornax
