#include "vornax_music/services/upgrade/export_summary.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <cmath>
#include <map>

#include "vornax_music/domain/loudness.h"
#include "vornax_music/platform/errors.h"
#include "vornax_music/platform/ffmpeg_locator.h"
#include "vornax_music/platform/tool_run.h"
#include "vornax_music/services/upgrade/export_request.h"
#include "vornax_music/services/upgrade/renderer.h"

namespace vornax::upgrade {

namespace {

// Below this a difference does not show in the one decimal printed.
constexpr double QUIETER_LU = 0.05;
constexpr double RISE_DB = 0.05;

const QString PEAK_METER =
    QStringLiteral("astats=measure_perchannel=none:measure_overall=Peak_level");

// The applied modules that have filters, in plan order.
std::vector<const ModuleDecision*> _staged_modules(const ProcessingPlan& plan) {
    std::vector<const ModuleDecision*> out;
    for (const ModuleDecision& module : plan.modules) {
        if (!module.filters.isEmpty()) out.push_back(&module);
    }
    return out;
}

QString _label(const QString& format_id) {
    const ExportFormat* format = export_format(format_id);
    return format ? QString::fromUtf8(format->label) : format_id;
}

}  // namespace

namespace detail {

std::optional<size_t> quieter_file(const UpgradeExportRequest& request,
                                   const UpgradeExportResult& result) {
    for (size_t i = 0; i < result.final_analyses.size(); ++i) {
        if (result.final_analyses[i].integrated_lufs <=
            request.analysis.integrated_lufs - QUIETER_LU) {
            return i;
        }
    }
    return std::nullopt;
}

bool export_is_quieter(const UpgradeExportRequest& request, const UpgradeExportResult& result) {
    return quieter_file(request, result).has_value();
}

bool held_by_true_peak(const UpgradeExportRequest& request, const UpgradeExportResult& result) {
    const std::optional<size_t> quieter = quieter_file(request, result);
    if (!quieter || *quieter >= result.first_pass_measurements.size()) return false;
    const QString* limited = result.first_pass_measurements[*quieter].find(
        QStringLiteral("target_limited_by_true_peak"));
    return limited && *limited == u"true";
}

QStringList export_summary_lines(const UpgradeExportRequest& request,
                                 const UpgradeExportResult& result,
                                 const std::optional<std::vector<PeakRise>>& rises) {
    QStringList lines;
    const AnalysisResult& before = request.analysis;
    for (qsizetype i = 0; i < result.formats.size() && size_t(i) < result.final_analyses.size();
         ++i) {
        const AnalysisResult& after = result.final_analyses[size_t(i)];
        lines << QStringLiteral("%1: %2 → %3 LUFS, true peak %4 → %5 dBTP")
                     .arg(_label(result.formats[i]), db_text(before.integrated_lufs),
                          db_text(after.integrated_lufs), db_text(before.true_peak_db),
                          db_text(after.true_peak_db));
    }
    if (!export_is_quieter(request, result)) return lines;
    if (!held_by_true_peak(request, result)) {
        // The plan's own target lies below the source: nothing was held back.
        lines << QStringLiteral("Результат тише исходника: громкость приведена к цели плана %1 LUFS.")
                     .arg(db_text(request.plan.target_lufs));
        return lines;
    }

    const double ceiling = request.plan.true_peak_db;
    QString reason = QStringLiteral("Результат тише исходника: true peak не должен превышать %1 dBTP")
                         .arg(db_text(ceiling));
    if (before.true_peak_db > ceiling - QUIETER_LU) {
        reason += QStringLiteral(", а у исходника он уже %1 dBTP").arg(db_text(before.true_peak_db));
    }
    if (rises) {
        if (rises->empty()) {
            reason += QStringLiteral("; обработка пики не подняла");
        } else {
            QStringList raised;
            for (const PeakRise& rise : *rises) {
                raised << QStringLiteral("%1 +%2 дБ").arg(rise.title, db_text(rise.rise_db));
            }
            reason += QStringLiteral("; обработка подняла пики: ") +
                      raised.join(QStringLiteral(", "));
        }
    }
    lines << reason + QLatin1Char('.');
    return lines;
}

QStringList peak_stage_arguments(const QString& source, const ProcessingPlan& plan) {
    QStringList chain = {PEAK_METER};
    for (const ModuleDecision* module : _staged_modules(plan)) {
        chain += module->filters;
        chain << PEAK_METER;
    }
    QStringList arguments = one_filter_thread_options();
    arguments << QStringLiteral("-hide_banner") << QStringLiteral("-nostats")
              << QStringLiteral("-i") << tool_path_argument(source) << QStringLiteral("-map")
              << QStringLiteral("0:a:0") << QStringLiteral("-af") << chain.join(QLatin1Char(','))
              << QStringLiteral("-f") << QStringLiteral("null") << QStringLiteral("-");
    return arguments;
}

std::optional<std::vector<PeakRise>> peak_rises(const ProcessingPlan& plan,
                                                const QString& error_output) {
    // Each meter prints its overall peak when the graph closes, named by its place in the chain.
    static const QRegularExpression line(
        QStringLiteral("\\[Parsed_astats_(\\d+) @ [^\\]]*\\] Peak level dB: (\\S+)"));
    std::map<int, double> peaks;
    auto matches = line.globalMatch(error_output);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        bool ok = false;
        const double value = match.captured(2).toDouble(&ok);
        peaks[match.captured(1).toInt()] = ok ? value : -INFINITY;
    }
    const std::vector<const ModuleDecision*> modules = _staged_modules(plan);
    if (peaks.size() != modules.size() + 1) return std::nullopt;
    std::vector<PeakRise> out;
    auto previous = peaks.begin();
    for (const ModuleDecision* module : modules) {
        auto current = std::next(previous);
        const double rise = current->second - previous->second;
        if (std::isfinite(rise) && rise > RISE_DB) out.push_back({module->title, rise});
        previous = current;
    }
    return out;
}

}  // namespace detail

QStringList export_loudness_summary(const UpgradeExportRequest& request,
                                    const UpgradeExportResult& result,
                                    const CancelCallback& cancelled) {
    std::optional<std::vector<PeakRise>> rises;
    if (detail::held_by_true_peak(request, result)) {
        // A run over the whole source, with the time-out of its length.
        const double timeout = detail::ffmpeg_timeout_seconds(request.analysis.duration);
        try {
            const ToolResult run = run_tool_cancellable(
                find_ffmpeg(), detail::peak_stage_arguments(request.source, request.plan),
                cancelled, [] { throw RenderCancelled(QStringLiteral("stopped")); }, timeout,
                detail::ffmpeg_timeout_message(QStringLiteral("измерить пики файла «%1»")
                                                   .arg(QFileInfo(request.source).fileName()),
                                               timeout));
            if (run.exit_code == 0) rises = detail::peak_rises(request.plan, run.std_err);
        } catch (const KrtError&) {
            // The export is done: without this measurement the reason names no module.
        }
    }
    return detail::export_summary_lines(request, result, rises);
}

}  // namespace vornax::upgrade
