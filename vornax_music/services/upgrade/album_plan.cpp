#include "vornax_music/services/upgrade/album_plan.h"

#include <QDir>
#include <algorithm>
#include <cmath>
#include <limits>

#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/number_format.h"
#include "vornax_music/services/upgrade/planner.h"
#include "vornax_music/services/upgrade/presets.h"

namespace vornax::upgrade {

namespace {

// The margin the renderer keeps below the ceiling when it sets its constant gain.
constexpr double PEAK_SAFETY_MARGIN_DB = 0.1;
// An album quieter than this has nothing to measure a gain from.
constexpr double UNMEASURABLE_LUFS = -70.0;

}  // namespace

Json AlbumPlan::to_dict() const {
    Json out = Json::object();
    out["profile"] = to_std(display_text(profile));
    out["intensity"] = to_std(display_text(intensity));
    out["target_lufs"] = target_lufs;
    out["true_peak_db"] = true_peak_db;
    out["input_lufs"] = input_lufs;
    out["input_true_peak_db"] = input_true_peak_db;
    out["requested_gain_db"] = requested_gain_db;
    out["gain_db"] = gain_db;
    out["planned_lufs"] = planned_lufs;
    out["limiting_track"] =
        limiting_track >= 0 ? Json(to_std(tracks[static_cast<std::size_t>(limiting_track)].track.name))
                            : Json(nullptr);
    Json list = Json::array();
    for (const AlbumTrackPlan& track : tracks) {
        Json item = Json::object();
        item["name"] = to_std(track.track.name);
        item["source"] = to_std(QDir::toNativeSeparators(track.track.path));
        item["input_lufs"] = track.input_lufs;
        item["input_true_peak_db"] = track.input_true_peak_db;
        item["peak_safe_gain_db"] = track.peak_safe_gain_db;
        item["plan"] = track.plan.to_dict();
        list.push_back(std::move(item));
    }
    out["tracks"] = std::move(list);
    Json notes = Json::array();
    for (const QString& warning : warnings) notes.push_back(to_std(warning));
    out["warnings"] = std::move(notes);
    return out;
}

AlbumPlan build_album_plan(const AlbumAnalysis& album, GenreProfile profile, Intensity intensity) {
    if (album.tracks.empty()) {
        throw InvalidInputError(QStringLiteral("В альбоме нет треков."));
    }
    const IntensityDefinition& definition = INTENSITIES.at(intensity);
    AlbumPlan plan;
    plan.profile = profile;
    plan.intensity = intensity;
    plan.true_peak_db = definition.true_peak_db;
    plan.input_lufs = album.integrated_lufs;
    plan.input_true_peak_db = album.true_peak_db;

    // 1. The album's target.
    double target = definition.target_lufs;
    QString pressed;
    for (const AlbumTrackAnalysis& track : album.tracks) {
        if (track.analysis.crest_factor_db < 6.0 && pressed.isEmpty()) pressed = track.track.name;
    }
    if (album.integrated_lufs > -9.0 || !pressed.isEmpty()) {
        target = std::min(target, album.integrated_lufs);
        plan.warnings << (pressed.isEmpty()
                              ? QStringLiteral("Альбом уже громкий: агрессивное увеличение "
                                               "громкости отключено.")
                              : QStringLiteral("Трек «%1» уже громкий или пережат: агрессивное "
                                               "увеличение громкости альбома отключено.")
                                    .arg(pressed));
    }
    target = std::clamp(target, -16.0, -8.0);
    plan.target_lufs = target;

    // 2. One gain, within every track's peaks.
    const bool measurable = album.integrated_lufs > UNMEASURABLE_LUFS;
    plan.requested_gain_db = measurable ? target - album.integrated_lufs : 0.0;
    double album_peak_safe = std::numeric_limits<double>::infinity();
    double others_peak_safe = std::numeric_limits<double>::infinity();  // without the limiting one
    for (std::size_t i = 0; i < album.tracks.size(); ++i) {
        const double peak_safe =
            definition.true_peak_db - album.tracks[i].analysis.true_peak_db - PEAK_SAFETY_MARGIN_DB;
        if (peak_safe < album_peak_safe) {
            others_peak_safe = album_peak_safe;
            album_peak_safe = peak_safe;
            plan.limiting_track = static_cast<int>(i);
        } else {
            others_peak_safe = std::min(others_peak_safe, peak_safe);
        }
    }
    if (!measurable) {
        plan.gain_db = 0.0;
        plan.warnings << QStringLiteral(
            "Громкость альбома не измерена: он слишком тихий. Общее усиление не применяется.");
    } else {
        plan.gain_db = std::min(plan.requested_gain_db, album_peak_safe);
        if (plan.requested_gain_db > album_peak_safe) {
            plan.warnings << unreachable_target_warning(target);
        }
        // 4. One track holding the whole album down.
        const double without_it = std::min(plan.requested_gain_db, others_peak_safe);
        if (without_it - plan.gain_db > ALBUM_PEAK_WARNING_DB) {
            plan.warnings << QStringLiteral(
                                 "Пики трека «%1» ограничивают громкость всего альбома: без них "
                                 "альбом был бы громче на %2 дБ. Проверьте пики этого трека.")
                                 .arg(album.tracks[static_cast<std::size_t>(plan.limiting_track)]
                                          .track.name,
                                      fixed(without_it - plan.gain_db, 1));
        }
    }
    plan.planned_lufs = measurable ? album.integrated_lufs + plan.gain_db : album.integrated_lufs;

    // 3. Each track: its own modules, the album's gain.
    for (const AlbumTrackAnalysis& track : album.tracks) {
        AlbumTrackPlan out;
        out.track = track.track;
        out.input_lufs = track.analysis.integrated_lufs;
        out.input_true_peak_db = track.analysis.true_peak_db;
        out.peak_safe_gain_db =
            definition.true_peak_db - track.analysis.true_peak_db - PEAK_SAFETY_MARGIN_DB;
        out.plan = build_processing_plan(track.analysis, profile, intensity);
        const double own_target = out.plan.target_lufs;
        out.plan.warnings.removeIf([own_target](const QString& warning) {
            return is_loudness_target_warning(warning, own_target);
        });
        const double track_target = track.analysis.integrated_lufs + plan.gain_db;
        if (!std::isfinite(track_target)) {
            throw InvalidInputError(QStringLiteral("План содержит некорректную цель громкости."));
        }
        out.plan.target_lufs = track_target;
        for (ModuleDecision& decision : out.plan.modules) {
            if (decision.module_id == QStringLiteral("loudness")) {
                decision.parameters.set(QStringLiteral("target_lufs"), track_target);
                decision.parameters.set(QStringLiteral("album_gain_db"), plan.gain_db);
                decision.parameters.set(QStringLiteral("album_target_lufs"), target);
            }
        }
        plan.tracks.push_back(std::move(out));
    }
    return plan;
}

}  // namespace vornax::upgrade
