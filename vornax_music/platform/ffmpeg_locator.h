#pragma once

#include <QString>

namespace vornax {

// The ffmpeg to run: the KRT_FFMPEG environment variable when set (it must name an existing
// file), else an ffmpeg beside the application's executable, else ffmpeg on PATH.
// None found: ProcessingError with a clear Russian message.
QString find_ffmpeg();

}  // namespace vornax

namespace vornax {

// The absolute form of a path handed to FFmpeg, so a name like "-y.wav" or "http:a.wav" can never
// act as an option or a protocol.
QString tool_path_argument(const QString& path);

}  // namespace vornax
