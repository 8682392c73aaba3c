#pragma once

// What distributors reject that the basic project checks do not see: damaged audio, hot true
// peaks, malformed or repeated ISRCs, a UPC/EAN with a wrong check digit and lossy sources
// encoded again. Pure functions: the audio facts come in as data, measured elsewhere.

#include <QString>
#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "vornax_music/domain/models.h"

namespace vornax {

// The outcome of decoding one source whole: whether it is damaged and its EBU R128 figures.
// Results are kept on disk (services/audio_check: audio_check_facts): a new field goes into that
// form too, and a change in what the check measures raises AUDIO_CHECK_VERSION.
struct AudioCheck {
    bool damaged = false;
    QString problem;       // one Russian sentence when damaged, else empty
    QString ffmpeg_error;  // FFmpeg's first error line as printed, empty when it printed none
    // FFmpeg's first error line about an embedded picture (an attached-picture stream or its
    // decoder), empty when it printed none. It never makes the audio damaged.
    QString picture_error;
    std::optional<double> integrated_lufs;
    std::optional<double> loudness_range_lu;
    std::optional<double> true_peak_dbtp;  // absent for digital silence
    std::optional<double> decoded_seconds;
    // Further facts of the same decode, for the store rules; absent when not measured.
    std::optional<double> sample_peak_dbfs;
    std::optional<double> full_scale_samples;  // samples at full scale (in 16-bit terms)
    // Runs of three or more samples of a channel at 99.99 % of full scale or more.
    std::optional<int> clipped_runs;
    std::optional<int> effective_bits;         // bits a 24-bit WAV's samples really use
    std::optional<double> leading_silence;     // seconds below −60 dBFS at the start
    std::optional<double> trailing_silence;    // and at the end
    std::optional<double> longest_inner_silence;
    double silent_seconds = 0.0;         // all the silences together
    std::optional<double> mono_seconds;  // seconds whose channels are the same (two channels)
    std::optional<int> wav_format_tag;   // the WAV "fmt " chunk's format tag
    bool wav_chunks_after_data = false;  // a WAV chunk follows the audio data

    bool operator==(const AudioCheck&) const = default;
};

// Audio check results by track position in Project::tracks; a track without an entry has not
// been checked yet and gets no audio finding.
using AudioChecks = std::map<std::size_t, AudioCheck>;

// A true peak above this gets a warning: the services' lossy encoders may clip it.
inline constexpr double MAX_TRUE_PEAK_DBTP = -1.0;

// The stored and delivered form of an ISRC: white space and hyphens (also the typographic
// hyphens and dashes a word processor puts in) removed, letters in upper case. Anything else
// is kept, so a malformed code stays visible to validate.
QString normalize_isrc(const QString& text);

// True for exactly 12 characters: 2 letters, 3 letters or digits, 2 digits, 5 digits, upper case.
bool is_valid_isrc(const QString& isrc);

// The GS1 check digit for the digits before it (11 for a UPC-A, 12 for an EAN-13); absent when
// `body` holds anything but digits.
std::optional<int> gs1_check_digit(const QString& body);

// True for 12 or 13 digits whose last digit is the GS1 check digit of the others.
bool is_valid_upc(const QString& upc);

// True when the source is encoded with loss (MP3, AAC, Vorbis, Opus), told by the probed codec
// and, when the probe named none or only a container, by the extension.
bool is_lossy_source(const Track& track);

// A finding beyond the basic checks: the issue with the id of the rule that made it (the ids of
// store_rules' table) and the number of the track it concerns.
struct RuledIssue : Issue {
    RuledIssue(QString severity_, QString message_, QString field_, QString rule_,
               std::optional<int> track_)
        : Issue(std::move(severity_), std::move(message_), std::move(field_)),
          rule(std::move(rule_)),
          track(track_) {}

    QString rule;
    std::optional<int> track;

    bool operator==(const RuledIssue&) const = default;
};

// The findings that come after the project's basic checks, in this order: per track the damaged
// audio, the ISRC shape, a repeated ISRC, a lossy source encoded again and a hot true peak; then
// the UPC/EAN.
std::vector<RuledIssue> ruled_release_checks(const Project& project, const AudioChecks& audio);

// The same findings as plain issues.
std::vector<Issue> release_checks(const Project& project, const AudioChecks& audio);

}  // namespace vornax
