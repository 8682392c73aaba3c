#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "vornax_music/domain/models.h"
#include "vornax_music/platform/callbacks.h"
#include "vornax_music/services/upgrade/models.h"

namespace vornax::upgrade {

// Decibels kept between the predicted true peak after the gain and the ceiling.
inline constexpr double LOUDNESS_GAIN_SAFETY_MARGIN_DB = 0.1;

// What one render produced: the finished file and the measurement behind its gain.
struct RenderOutcome {
    QString path;
    // loudnorm's measurement of the processed signal (its own input-side texts as printed) plus
    // "measurement_pass", "normalization_mode", "requested_gain_db", "peak_safe_gain_db",
    // "applied_gain_db" and "target_limited_by_true_peak".
    TextMap loudness_measurement;

    bool operator==(const RenderOutcome&) const = default;
};

// The one constant gain (dB) that reaches `target_lufs` without bringing the predicted true peak
// closer than LOUDNESS_GAIN_SAFETY_MARGIN_DB to `true_peak_ceiling_db`. Positive raises, negative
// lowers the level.
double constant_loudness_gain_db(double measured_lufs, double measured_true_peak_db,
                                 double target_lufs, double true_peak_ceiling_db);

// loudnorm's measurement block, as texts, of the whole source through `prefilters`: its
// input-side figures exactly as its dynamic mode prints them (see loudness_meter.h), from a
// counting run and a measuring run. Waits in slices of 0.2 s; each run may take
// detail::ffmpeg_timeout_seconds of `duration_seconds`, the source's length as the caller knows
// it (0 when it knows none). Throws RenderCancelled "Рендер отменён пользователем.",
// ProcessingError "Первый проход нормализации не завершён. {detail}", ToolTimeoutError "FFmpeg не
// успел измерить громкость файла «{name}» за {seconds} с." and InvalidInputError "FFmpeg не
// вернул первый проход EBU R128.". `meter_length`, when given, receives the stream's counted
// length at 192 kHz, which a later measurement of a file with the same samples can be told to
// expect; `foreseen` is such an expectation for this one (a wrong one costs a second measuring
// run, never a figure).
TextMap measure_loudness(const QString& source, const QStringList& prefilters,
                         double duration_seconds, const CancelCallback& cancelled = {},
                         qint64* meter_length = nullptr,
                         std::optional<qint64> foreseen = std::nullopt);

// Renders one source through a plan into one finished file. Holds no state.
class AudioProcessor {
  public:
    // Measures the processed signal (before the source is probed, so the measuring pass has the
    // time-out of a source of unknown length), applies one constant gain and a peak limiter at
    // the plan's ceiling, and encodes the job's codec ("wav24", "flac24", "mp3") into a partial
    // file beside the destination, which replaces the destination only when complete. Progress: 5
    // before the measuring pass, 10..94 while encoding, 100 at the end. A failed or cancelled
    // render deletes its partial file and never touches the destination.
    RenderOutcome render(const RenderJob& job, const ProgressCallback& progress = {},
                         const CancelCallback& cancelled = {}) const;

    // The same render for jobs that share source and plan, without its own measuring pass and
    // from one decode: `loudnorm_block` is measure_loudness of the source through the plan's
    // prefilters. The measurement is of loudnorm's input alone, so one block serves every
    // target and ceiling. One FFmpeg run applies the final
    // graph once and splits it into one encoder per job, so every file holds exactly the audio
    // that render would have written for its job alone. Progress: 10..94 while encoding, 100 at
    // the end. A failure or cancellation deletes every partial file; a destination is replaced
    // only once every job's partial file is complete. `source_info` is the source's probe when
    // the caller has it.
    std::vector<RenderOutcome> render_measured(
        const std::vector<RenderJob>& jobs, const TextMap& loudnorm_block,
        const ProgressCallback& progress = {}, const CancelCallback& cancelled = {},
        const std::optional<AudioInfo>& source_info = std::nullopt) const;
};

// The renderer's pure steps, open to tests.
namespace detail {

// The last loudnorm block ("{" ... "input_i" ... "}") of FFmpeg's error output as texts; none
// throws InvalidInputError "FFmpeg не вернул первый проход EBU R128.".
TextMap loudnorm_json(const QString& text);

// The prefilters, then "volume={gain:.6f}dB:precision=double", then
// "alimiter=limit={10^(ceiling/20):.8f}:level=false", joined with ",".
QString final_graph(const QStringList& prefilters, double gain_db, double true_peak_ceiling_db);

// The gain chosen from a measurement block, and the block completed into the measurement map:
// loudnorm's output-side keys removed, the pass, the mode and the gain figures added. A missing
// input key or a value that is not a number throws ProcessingError naming it.
struct GainChoice {
    double gain_db = 0.0;
    TextMap measurement;
};
GainChoice choose_gain(const TextMap& loudnorm_block, double target_lufs,
                       double true_peak_ceiling_db);

// A measurement value as a number: "-inf", "inf" and "nan" as FFmpeg prints them, otherwise a
// decimal number. A missing key or any other text throws ProcessingError naming the key.
double measurement_value(const TextMap& block, const QString& key);

// Seconds one FFmpeg run of the upgrade (a measuring pass, a final render, a preview's segment,
// the peaks of the summary) may take over `duration_seconds` of audio: ten minutes, as a
// conversion has, plus twice the audio's length, so a long mix through slow filters still ends
// while a run that stopped moving (a stuck pipe, a network file that no longer answers) is given
// up.
double ffmpeg_timeout_seconds(double duration_seconds);

// "FFmpeg не успел {task} за {seconds, rounded up} с.", the message of such a run stopped at its
// time-out; `task` names the file ("измерить громкость файла «song.wav»").
QString ffmpeg_timeout_message(const QString& task, double timeout_seconds);

// While it lives, every such run may take `seconds` instead, so a test sees a hanging FFmpeg
// stopped in seconds. Process-wide; one at a time.
class ScopedFfmpegTimeout {
  public:
    explicit ScopedFfmpegTimeout(double seconds);
    ~ScopedFfmpegTimeout();
    ScopedFfmpegTimeout(const ScopedFfmpegTimeout&) = delete;
    ScopedFfmpegTimeout& operator=(const ScopedFfmpegTimeout&) = delete;
};

// "." + the destination's name without extension + ".krt-part" + its extension, in its folder.
QString partial_path(const QString& destination);

// The encoder arguments of a codec; any other value throws InvalidInputError
// "Неизвестный формат рендера: {codec}".
QStringList encoder_arguments(const QString& codec);

// The sample rate to ask for: the source's, except that MP3 cannot carry rates above 48 kHz or
// between its fixed rates, so those get the nearest rate MP3 has (the 44.1 kHz family for
// multiples of 11025 Hz above 48 kHz). Absent when the probe reported none.
std::optional<int> output_sample_rate(const QString& codec, std::optional<int> source_rate);

// The progress percentage of one line of FFmpeg's progress stream, or nothing for a line that
// carries no output time ("out_time_us=N/A" included). An empty value counts as 0.
std::optional<int> progress_percent(const QString& line, double duration_seconds);

}  // namespace detail

}  // namespace vornax::upgrade
