#pragma once

#include <QString>
#include <QStringList>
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

// The options a run that filters audio starts with: every filter graph on one thread. FFmpeg
// hands each channel of a filter's frame (biquads, astats) to a thread of its own, and for audio
// frames of about a thousand samples the handoffs cost far more than the work: a highpass over a
// three-minute stereo track takes 1.25 s with them and 0.26 s without, and the loudness
// measurement of an export twice as long. Tracks and formats already run side by side, one
// FFmpeg per core. The samples are the same either way.
QStringList one_filter_thread_options();

// The system's null device, for an FFmpeg output whose bytes nobody reads ("NUL" on Windows,
// "/dev/null" elsewhere).
QString null_device();

}  // namespace vornax
