// The store rules on the facts the damaged-audio check measures in its one decode, on files
// FFmpeg makes.

#include <gtest/gtest.h>

#include <QStringList>

#include "support/fixtures.h"
#include "vornax_music/domain/store_rules.h"
#include "vornax_music/services/audio_check.h"
#include "vornax_music/services/audio_probe.h"

namespace vornax {
namespace {

// One generated case: the FFmpeg arguments that shape the shared noise source into the defect, the
// output file name whose extension picks the container, and the audio rule and severity the file
// must raise.
struct Made {
    const char* name;
    QStringList ffmpeg;  // the arguments between the input generator and the output
    const char* file;
    const char* rule;  // the rule expected, or nullptr for none of the audio rules
    const char* severity;
};

// The audio findings (the sound category) of a two-track album whose first track is `path`.
std::vector<RuledIssue> sound_findings(const QString& path, const QString& good) {
    // Builds a two-track album in memory; probe() fills each track's info, which the format rules
    // read.
    Project project;
    project.release.release_type = ReleaseType::ALBUM;
    for (const QString& source : {path, good}) {
        // Track numbers come from the count so far, so `path` becomes track 1 and `good` track 2;
        // the filter below keeps only track 1.
        Track track(source, int(project.tracks.size()) + 1);
        track.title = QStringLiteral("Песня");
        track.info = probe(source);
        project.tracks.push_back(track);
    }
    // Decode results are keyed by zero-based position, 0 for `path` and 1 for `good`, while Track
    // numbers start at 1.
    AudioChecks audio{{0, check_audio(path)}, {1, check_audio(good)}};
    std::vector<RuledIssue> out;
    for (const RuledIssue& issue : extra_findings(project, audio, {})) {
        // aud-same-format is left out because the reference is a 24-bit WAV while several cases
        // are FLAC or other formats, so only the defect each case plants is counted.
        if (finding_category(issue) == RuleCategory::AUDIO && issue.track == 1 &&
            issue.rule != QLatin1String("aud-same-format")) {
            out.push_back(issue);
        }
    }
    return out;
}

// Each case decodes a freshly made file and expects its planted rule exactly once at the expected
// severity, or no audio finding at all for the clean case.
TEST(AudioRules, EachDefectIsToldByTheCheckItsDecodeFeeds) {
    test::TempDir dir;
    // Music-like: two different noises, so the channels differ, 40 s, 24-bit 48 kHz.
    const QString good = dir.file(QStringLiteral("good.wav"));
    // The reference track; -rf64 never keeps a plain RIFF WAV header whatever the size.
    test::run_ffmpeg({"-f", "lavfi", "-i", "anoisesrc=d=40:c=pink:a=0.2:seed=1", "-f", "lavfi",
                      "-i", "anoisesrc=d=40:c=pink:a=0.2:seed=2", "-filter_complex",
                      "amerge=inputs=2", "-c:a", "pcm_s24le", "-ar", "48000", "-rf64", "never",
                      good});
    // One noise source feeds every case, so "-ac 2" alone copies the same signal into both
    // channels, which is the dual-mono case.
    const char* stereo = "anoisesrc=d=40:c=pink:a=0.2:seed=3";
    // In clean stereo, aeval makes the second channel −0.5 × the first plus a small random term,
    // so the channels differ; volume=30dB drives noise at amplitude 0.2 far past full scale; the
    // limiter caps peaks at 0.9966 of full scale; aformat=s16 before a 24-bit encoder leaves every
    // sample's low byte zero.
    const Made cases[] = {
        {"clean stereo",
         {"-ac", "2", "-af", "aeval=val(0)|-val(0)*0.5+0.1*random(0)"},
         "clean.flac",
         nullptr,
         nullptr},
        {"dual mono", {"-ac", "2"}, "dual.flac", "aud-dual-mono", "warning"},
        {"12 s of silence at the end",
         {"-ac", "2", "-af", "apad=pad_dur=12"},
         "tail.flac",
         "aud-edge-silence",
         "warning"},
        {"a clipped run",
         {"-ac", "1", "-af", "volume=30dB"},
         "clip.wav",
         "aud-clipping",
         "warning"},
        {"limited just below full scale: a hot peak, not clipping",
         {"-ac", "1", "-af", "volume=25dB,alimiter=limit=0.9966:level=false", "-c:a",
          "pcm_s24le"},
         "limited.wav",
         "aud-clipping",
         "advice"},
        {"zero-padded 24-bit",
         {"-ac", "1", "-af", "aformat=s16", "-c:a", "pcm_s24le"},
         "pad24.wav",
         "aud-bit-depth",
         "advice"},
        {"extensible header",
         {"-ac", "2", "-c:a", "pcm_s24le"},
         "ext.wav",
         "aud-wav-header",
         "advice"},
    };
    for (const Made& c : cases) {
        const QString path = dir.file(QString::fromLatin1(c.file));
        // Generator first, then the case's filters and codec, and the output path last, since
        // FFmpeg applies options to the file that follows them.
        QStringList arguments{"-f", "lavfi", "-i", QString::fromLatin1(stereo)};
        arguments += c.ffmpeg;
        arguments.append(path);
        test::run_ffmpeg(arguments);
        const std::vector<RuledIssue> found = sound_findings(path, good);
        // Every finding goes into the failure message, so a wrong or extra rule is visible.
        std::string listed;
        for (const RuledIssue& issue : found) {
            listed += issue.rule.toStdString() + " " + issue.severity.toStdString() + ": " +
                      issue.message.toStdString() + "\n";
        }
        // A null rule means the file must raise no audio finding at all.
        if (!c.rule) {
            EXPECT_TRUE(found.empty()) << c.name << ":\n" << listed;
            continue;
        }
        // Rule and severity must match together; the right rule at another severity does not
        // count.
        const bool hit = std::any_of(found.begin(), found.end(), [&](const RuledIssue& issue) {
            return issue.rule == QLatin1String(c.rule) &&
                   issue.severity == QLatin1String(c.severity);
        });
        EXPECT_TRUE(hit) << c.name << ":\n" << listed;
        // The rule speaks once, at the severity expected.
        EXPECT_EQ(std::count_if(found.begin(), found.end(),
                                [&](const RuledIssue& issue) {
                                    // Counted by rule alone, so a rule raised twice, even at two
                                    // different severities, fails.
                                    return issue.rule == QLatin1String(c.rule);
                                }),
                  1)
            << c.name << ":\n"
            << listed;
    }
}

// Files come from make_tone with a chosen length, channel count and codec; the reference is 40 s
// of 16-bit stereo at 48 kHz.
TEST(AudioRules, ProbedFormatRulesOnRealFiles) {
    test::TempDir dir;
    const QString good = dir.file(QStringLiteral("good.wav"));
    test::make_tone(good, 40.0, 48000, 2, {"-c:a", "pcm_s16le"});
    struct Case {
        const char* file;
        double seconds;
        int channels;
        QStringList codec;
        const char* rule;
    };
    // 32-bit float PCM is expected to raise aud-bit-depth, and 20 s, half the reference length,
    // aud-min-duration.
    const Case cases[] = {
        {"mono.wav", 40.0, 1, {"-c:a", "pcm_s16le"}, nullptr},
        {"float.wav", 40.0, 2, {"-c:a", "pcm_f32le"}, "aud-bit-depth"},
        {"short.wav", 20.0, 2, {"-c:a", "pcm_s16le"}, "aud-min-duration"},
    };
    for (const Case& c : cases) {
        const QString path = dir.file(QString::fromLatin1(c.file));
        test::make_tone(path, c.seconds, 48000, c.channels, c.codec);
        const std::vector<RuledIssue> found = sound_findings(path, good);
        std::string listed;
        for (const RuledIssue& issue : found) listed += issue.rule.toStdString() + "\n";
        if (!c.rule) {
            // A mono file is the basic checks' finding; no store rule repeats it.
            EXPECT_TRUE(found.empty()) << c.file << ":\n" << listed;
            continue;
        }
        // Only presence is checked here, not severity or how often the rule speaks.
        EXPECT_TRUE(
            std::any_of(found.begin(), found.end(),
                        [&](const RuledIssue& issue) { return issue.rule == QLatin1String(c.rule); }))
            << c.file << ":\n"
            << listed;
    }
}

}  // namespace
}  // namespace vornax
