#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "vornax_music/platform/callbacks.h"
#include "vornax_music/services/upgrade/exporter.h"

// What an export did to the track's level, in words for the page and krt-cli: each delivered
// file's loudness and true peak before and after, and, when a file came out quieter than the
// source, why: the true-peak ceiling, the source's own peaks and the modules that raised them.
namespace vornax::upgrade {

// A module whose filters raised the track's sample peak, and by how much (dB).
struct PeakRise {
    QString title;
    double rise_db = 0.0;
    bool operator==(const PeakRise&) const = default;
};

// The summary lines of a finished export. Only when the ceiling made a file quieter than the
// source is the
// source measured once more, through the plan with a peak meter after each module, within the
// time-out of a run over the analysed length; a failed, cancelled or timed-out measurement
// leaves the modules out of the reason.
QStringList export_loudness_summary(const UpgradeExportRequest& request,
                                    const UpgradeExportResult& result,
                                    const CancelCallback& cancelled = {});

namespace detail {

// A delivered file is quieter than the source by at least 0.1 LU: the first such, in format order.
std::optional<size_t> quieter_file(const UpgradeExportRequest& request,
                                   const UpgradeExportResult& result);
bool export_is_quieter(const UpgradeExportRequest& request, const UpgradeExportResult& result);
// The first quieter file's gain was held back by the true-peak ceiling (its first-pass
// measurement says "target_limited_by_true_peak": "true"), not set by the plan's target.
bool held_by_true_peak(const UpgradeExportRequest& request, const UpgradeExportResult& result);

// "{label}: {before} → {after} LUFS, true peak {before} → {after} dBTP" per file, then, for a
// quieter result, one line with the reason: the plan's target, or the true-peak ceiling with the
// source's peaks and `rises` (absent when they could not be measured).
QStringList export_summary_lines(const UpgradeExportRequest& request,
                                 const UpgradeExportResult& result,
                                 const std::optional<std::vector<PeakRise>>& rises);

// One FFmpeg run over the source: the plan's applied modules' filters in order, a sample-peak
// meter before the first and after each module that has filters.
QStringList peak_stage_arguments(const QString& source, const ProcessingPlan& plan);

// The modules whose stage raised the peak by more than 0.05 dB, from that run's error output;
// nothing when the output does not hold one figure per stage.
std::optional<std::vector<PeakRise>> peak_rises(const ProcessingPlan& plan,
                                                const QString& error_output);

}  // namespace detail

}  // namespace vornax::upgrade
