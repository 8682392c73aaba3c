#pragma once

#include <QString>
#include <optional>

#include "vornax_music/domain/models.h"
#include "vornax_music/platform/callbacks.h"
#include "vornax_music/services/upgrade/models.h"

namespace vornax::upgrade {

// Measures one audio file in one FFmpeg decoding pass over its first audio stream, split into
// three branches (EBU R128 loudness, astats, low band), and gives the seven verdicts. Holds no
// state.
class AudioAnalyzer {
  public:
    // Progress: 10 after the probe, 55, 72, 90 after the pass, 100 at the end. Throws the probe's
    // error, AnalysisCancelled, ToolTimeoutError (900 s), ProcessingError when FFmpeg
    // fails, InvalidInputError when the loudness block is missing.
    AnalysisResult analyze(const QString& path, const ProgressCallback& progress = {},
                           const CancelCallback& cancelled = {}) const;
};

// The analyzer's text handling, open to tests.
namespace detail {

// Text to number: no value gives `fallback`; "inf"/"+inf" 120.0 and "-inf" -120.0; otherwise
// the trimmed text as a decimal floating-point number ("nan" gives not-a-number), `fallback`
// when it does not convert.
double number_value(const std::optional<QString>& value, double fallback);

// The run after the last "{label}:" (blanks allowed after the colon) converted with
// number_value; `fallback` when the label never occurs. The last occurrence is astats' overall
// figure, printed after the per-channel blocks.
double last_metric(const QString& text, const QString& label, double fallback);

// The last loudnorm JSON block ("{" ... "input_i" ... "}") of FFmpeg's output as texts; no block
// throws InvalidInputError, a block that is not JSON the JSON reader's InvalidInputError.
TextMap loudness_json(const QString& text);

// The result from the probe's facts, the loudness block and the error output holding the
// statistics and the low-band figures (one text may hold both): the figures, the counts, the
// warning and the verdicts.
AnalysisResult build_analysis(const AudioInfo& info, const TextMap& loudness,
                              const QString& statistics_output, const QString& low_band_output);

}  // namespace detail

}  // namespace vornax::upgrade
