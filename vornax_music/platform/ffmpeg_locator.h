#pragma once

#include <QString>
#include <optional>

// The one place that finds the FFmpeg programs. The current folder is never searched, not even
// through a relative entry of PATH: a file dropped there must not run.
namespace vornax {

// The ffmpeg to run: the KRT_FFMPEG environment variable when set (it must name an existing
// file), else an ffmpeg beside the application's executable, else ffmpeg on PATH.
// None found: ProcessingError with a clear Russian message.
QString find_ffmpeg();

// The ffprobe to run: an ffprobe beside the application's executable, else ffprobe on PATH;
// nullopt when there is none (callers then fall back to other readers). KRT_FFMPEG names ffmpeg
// alone and does not move this search.
std::optional<QString> find_ffprobe();

}  // namespace vornax

namespace vornax {

// The absolute form of a path handed to FFmpeg, so a name like "-y.wav" or "http:a.wav" can never
// act as an option or a protocol.
QString tool_path_argument(const QString& path);

}  // namespace vornax
