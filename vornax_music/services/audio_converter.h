#pragma once

#include <QString>

#include "vornax_music/domain/models.h"
#include "vornax_music/platform/callbacks.h"

namespace vornax {

// Converts `source` into `destination` with ffmpeg, dropping every tag, picture and video stream
// of the source. The container follows the destination's extension, which must be
// extension_for(output_format). An existing destination is overwritten.
// SOURCE: InvalidInputError, nothing is run. ffmpeg failure or no output: ProcessingError.
// A run longer than 600 s: ToolTimeoutError. Whatever ffmpeg left behind stays for the caller.
// `cancelled` is asked every 0.2 s while ffmpeg runs: on true the child is terminated and reaped
// and BuildCancelled "Сборка отменена пользователем." is raised (a build is the only caller).
void convert_audio(const QString& source, const QString& destination, OutputFormat output_format,
                   const CancelCallback& cancelled = {});

}  // namespace vornax
