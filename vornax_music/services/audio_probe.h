#pragma once

#include <QString>

#include "vornax_music/domain/models.h"
#include "vornax_music/platform/callbacks.h"
#include "vornax_music/platform/tool_run.h"

namespace vornax {

// Technical facts of one audio file: `ffprobe` when the FFmpeg locator finds one, else the tag
// library's stream information. Throws InvalidInputError when neither can read the file (the
// message names the file name only); errors the tag library raises itself pass through.
AudioInfo probe(const QString& path);

// ffprobe's answer about the first audio stream of `path` and its container, as JSON on standard
// output: codec, rate, channels, bits per sample, bit rate, sample format and channel layout of
// the stream, duration and size of the container. One question serves every reader of these
// facts (the probe above, the verification's technical read, the decoded format), so a file
// asked about again, unchanged (same size, modification and status-change times) and by the same
// `ffprobe`, is not read again: callers at the same time share one run, later ones its result. A
// run that is cancelled or times out is not kept, and a caller waiting for it runs its own. The
// other arguments are run_tool_cancellable's.
ToolResult ffprobe_audio(const QString& ffprobe, const QString& path,
                         const CancelCallback& cancelled, const RaiseCancelled& raise_cancelled,
                         double timeout_seconds, const QString& timeout_message);

// Forgets the kept runs, for a caller that knows the answers changed although neither the file
// nor the ffprobe did (a test's stand-in that answers differently each time).
void forget_ffprobe_runs();

}  // namespace vornax
