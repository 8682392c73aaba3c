#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "vornax_music/domain/models.h"
#include "vornax_music/platform/callbacks.h"
#include "vornax_music/platform/tool_run.h"

// loudnorm's input meter at half the cost, with the same figures.
//
// Every loudness measurement here is loudnorm's input side (input_i, input_tp, input_lra,
// input_thresh), as its dynamic mode prints it. That mode meters its input as double samples at
// 192 kHz, holds 3 s of it ahead, and when the stream ends it runs the last 3 s less 100 ms of
// that look-ahead through the meter a second time; the rest of its work, a gain curve and a
// look-ahead limiter at 192 kHz, is half the cost of the pass and none of the figures. Its linear
// mode feeds the same meter with nothing else to do, but neither asks for 192 kHz nor repeats the
// end. The graph below gives it exactly the stream the dynamic mode meters: the input converted
// to double samples at 192 kHz by the same automatic conversion, followed by its own last
// 556,800 samples when it holds at least 3 s (a shorter stream the dynamic mode meters once, as
// it switches to linear itself). The meter sees the same samples in the same order, so the
// figures are the same to the last bit; only the input side is read, the output side describes a
// normalisation nobody asked for. Where the end starts has to be known before the graph runs.
// When the length can be foreseen (a lossless file's header, the source of a render), the
// measuring run also counts the samples it meters and confirms it; a foreseen length the count
// contradicts costs a second measuring run, never a wrong figure. Otherwise a cheap run counts
// the samples at 192 kHz first.
namespace vornax::upgrade {

namespace detail {

// The meter's rate, the samples the dynamic mode holds ahead and those it meters again.
inline constexpr qint64 METER_RATE = 192000;
inline constexpr qint64 METER_LOOKAHEAD_SAMPLES = 576000;
inline constexpr qint64 METER_REPEATED_SAMPLES = 556800;

// Further measurements the counting run makes from its decode, so that the measuring run carries
// the meter alone: filtergraph text that reads the label "[side]" and ends in `outputs`, each of
// which goes to a null output of its own.
struct SideBranches {
    QString graph;
    QStringList outputs;
};

// The arguments of the run that counts the samples the meter will see: `source`'s first audio
// stream through `prefilters`, converted as for the meter, one channel kept and written as raw
// doubles to the null device (the first output, so the progress report on standard output ends with
// its bytes written), plus the side branches.
QStringList meter_length_arguments(const QString& source, const QStringList& prefilters,
                                   const SideBranches& side = {});

// The sample count from that run's progress report (the last "total_size=" divided by 8); none
// when the report holds no usable size.
std::optional<qint64> meter_length(const QString& progress_output);

// Filtergraph text: `input_label` (such as "[0:a:0]"), the prefilters, the conversion to the
// meter's rate and, for a stream of `length` samples at that rate of at least 3 s, its last
// 556,800 samples appended, then a loudnorm in linear mode printing its block as JSON. It has no
// output label: callers end it with their own. With `count_label`, one channel of the stream at
// the meter's rate, before anything is appended, also leaves under that label.
QString meter_graph(const QString& input_label, const QStringList& prefilters, qint64 length,
                    const QString& count_label = {});

// The arguments of the measuring run: `source`'s first audio stream through meter_graph, the
// meter's samples dropped; loudnorm prints its block on standard error.
QStringList meter_run_arguments(const QString& source, const QStringList& prefilters,
                                qint64 length);

// The measuring run for a foreseen `length` that also counts, as the counting run does: the
// count is the first output, written as raw doubles to the null device (its bytes in the
// progress report on standard output), the meter's samples are dropped.
QStringList counting_meter_run_arguments(const QString& source, const QStringList& prefilters,
                                         qint64 length);

// The side branches as a pass of their own over `source`'s first audio stream.
QStringList side_pass_arguments(const QString& source, const SideBranches& side);

// The length at the meter's rate of `duration` seconds at `sample_rate`, for a rate that divides
// 192 kHz (raised by a whole factor); none for any other rate or an impossible duration.
std::optional<qint64> meter_length_at(int sample_rate, double duration);

// The length a probed file foretells: PCM (WAV, AIFF) and FLAC state their sample count, and a
// rate that divides 192 kHz is raised by a whole factor. None for anything else.
std::optional<qint64> foreseen_meter_length(const AudioInfo& info);

}  // namespace detail

// Counts the samples the meter will see (see detail::meter_length_arguments), under `cancelled`
// and the optional time-out; returns the count and the run's error output, where side branches
// print. A run that fails or reports no size throws ProcessingError with `failure` ("…%1", %1 is
// FFmpeg's last error line); cancellation calls `raise_cancelled`.
struct MeterCount {
    qint64 length = 0;
    QString output;
};
MeterCount count_meter_samples(const QString& source, const QStringList& prefilters,
                               const CancelCallback& cancelled,
                               const RaiseCancelled& raise_cancelled,
                               std::optional<double> timeout_seconds,
                               const QString& timeout_message, const QString& failure,
                               const detail::SideBranches& side = {});

// A measuring run and the count it needs: `source`'s first audio stream through `prefilters`,
// metered (detail::meter_graph), under `cancelled` and the optional time-out. Without
// `foreseen_length` the counting run comes first, with `side`; with it, one run measures and
// counts, `side` runs as a pass of its own beside it, and the measurement is repeated with the
// counted length when the two differ. A run that fails throws ProcessingError with `failure` ("…%1", %1 is FFmpeg's last
// error line); cancellation calls `raise_cancelled`.
struct MeterRun {
    qint64 length = 0;
    QString output;        // the measuring run's error output
    QString count_output;  // the error output of the run with the side branches' measurements
                           // (empty without side branches when the length was foreseen)
};
MeterRun run_with_meter_length(const QString& source, const QStringList& prefilters,
                               std::optional<qint64> foreseen_length,
                               const CancelCallback& cancelled,
                               const RaiseCancelled& raise_cancelled,
                               std::optional<double> timeout_seconds,
                               const QString& timeout_message, const QString& failure,
                               const detail::SideBranches& side = {});

}  // namespace vornax::upgrade
