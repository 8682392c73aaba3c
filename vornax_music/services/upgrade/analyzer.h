#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "vornax_music/domain/models.h"
#include "vornax_music/platform/callbacks.h"
#include "vornax_music/services/upgrade/models.h"

namespace vornax::upgrade {

// A track's EBU R128 gating blocks (400 ms, a new one every 100 ms) as mean-square energies, in
// order; the loudness in LUFS of a mean energy e is -0.691 + 10 log10(e). `lead` holds the three
// blocks that end 100, 200 and 300 ms into the track, counting silence before it, and `tail` the
// three that start 300, 200 and 100 ms before its end, counting silence after it: played after
// one another, the blocks that straddle two tracks are the sums of the first track's `tail` and
// the second's `lead`, element by element. A track under 300 ms has none of the three.
struct GatingBlocks {
    std::vector<double> lead;
    std::vector<double> blocks;
    std::vector<double> tail;

    bool operator==(const GatingBlocks&) const = default;
};

// Measures one audio file in one FFmpeg decoding pass over its first audio stream, split into
// three branches (EBU R128 loudness, astats, low band), and gives the seven verdicts. Holds no
// state.
class AudioAnalyzer {
  public:
    // Progress: 10 after the probe, 55, 72, 90 after the pass, 100 at the end. Throws the probe's
    // error, AnalysisCancelled, ToolTimeoutError (900 s), ProcessingError when FFmpeg
    // fails, InvalidInputError when the loudness block is missing. `expected_meter_length` is
    // the length at 192 kHz the caller expects the file's audio to have (the counted length of
    // a render's source, say); without it a lossless file's header is asked (see
    // loudness_meter.h); with it the probe runs beside the measurement. An expectation that
    // proves wrong costs time, never a figure. With `gating_blocks`, the same decode also
    // fills it with the track's EBU R128 gating blocks (see below); the analysis itself is the
    // same either way.
    AnalysisResult analyze(const QString& path, const ProgressCallback& progress = {},
                           const CancelCallback& cancelled = {},
                           std::optional<qint64> expected_meter_length = std::nullopt,
                           GatingBlocks* gating_blocks = nullptr) const;

    // The analysis of `path` taken over from `twin_analysis`, the analysis of the file `twin`,
    // when both decode to the same audio: the same sample format, rate, channels and layout out
    // of their decoders and the same samples (one FFmpeg run hashes both decodes in their own
    // sample format, interleaved; 64-bit floats for a format without a PCM encoder of its own,
    // which hold every such format but 64-bit integers exactly). The figures depend on
    // nothing else, so they are what analyze(path) gives; the file's probed facts (rate, depth,
    // channels, duration) are its own. std::nullopt when the audio differs, for 64-bit integer
    // samples and without ffprobe. Throws what analyze throws for the run.
    std::optional<AnalysisResult> analyze_as_twin(const QString& path, const QString& twin,
                                                  const AnalysisResult& twin_analysis,
                                                  const CancelCallback& cancelled = {}) const;

    // analyze_as_twin in two steps, so the proof can run while the twin is still being analysed:
    // whether `path` and `twin` decode to the same audio (as above; false without ffprobe or for
    // 64-bit integer samples), then `twin_analysis` with `path`'s own probed facts, std::nullopt
    // when its rate or channels are not the twin's.
    bool decodes_as_twin(const QString& path, const QString& twin,
                         const CancelCallback& cancelled = {}) const;
    std::optional<AnalysisResult> take_twin_analysis(const QString& path,
                                                     const AnalysisResult& twin_analysis) const;
};

// The release's damaged-audio check for a source about to be analysed: a file it finds damaged
// (cut short, a header promising more audio than the file holds, decoding errors) is refused
// with InvalidInputError "Файл «NAME» повреждён. PROBLEM", so nothing is measured on a fraction
// of the track. A cancel throws AnalysisCancelled. Results are kept by content digest for the
// session, as on the release pages.
void refuse_damaged_source(const QString& path, const CancelCallback& cancelled = {});

// The analyzer's text handling, open to tests.
namespace detail {

// The gating blocks from what FFmpeg's ebur128 meter printed (its "lavfi.r128.M" values: the
// loudness of the 400 ms window ending at each 100 ms step) for the track with 300 ms of silence
// before and after it: the first three values, the meter filling up, are dropped, the next three
// are `lead`, the last three `tail`, the rest `blocks`.
GatingBlocks gating_blocks(const QString& metadata_output);

// Text to number: no value gives `fallback`; "inf"/"+inf" 120.0 and "-inf" -120.0; otherwise
// the trimmed text as a decimal floating-point number ("nan" gives not-a-number), `fallback`
// when it does not convert.
double number_value(const std::optional<QString>& value, double fallback);

// What the filter `filter` ("astats", "loudnorm", "volumedetect") printed itself into FFmpeg's
// error output, one line each without the "[Parsed_astats_1 @ 0x…] " prefix, in order; the
// lines of loudnorm's JSON block, which carry no prefix, follow its prefixed line up to the
// closing brace. Only the part after the last "Stream mapping:" line is read: before it FFmpeg
// lists the input with its file name and tags, texts a file chooses itself.
QString filter_output(const QString& text, const QString& filter);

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
