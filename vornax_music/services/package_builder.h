#pragma once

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
// Failures (a cancellation included) are raised with a message for the user; once the release
// folder exists, a failure removes it with everything written so far before it is passed on, so a
// folder under a release's name is always a finished one. Sources and earlier releases are never
// touched.
BuildResult build_release(const Project& project, const ProgressCallback& progress = {},
                          const CancelCallback& cancelled = {}, bool allow_cmyk = false);

}  // namespace vornax
