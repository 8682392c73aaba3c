#include "vornax_music/domain/loudness.h"

#include <algorithm>
#include <cmath>

#include "vornax_music/platform/number_format.h"

namespace vornax {

namespace {

const QString ABSENT = QStringLiteral("—");

QString _or_absent(const std::optional<double>& value, const QString& unit) {
    return (value && std::isfinite(*value) ? db_text(*value) : ABSENT) + QLatin1Char(' ') + unit;
}

}  // namespace

std::vector<TurnDown> streaming_turn_downs(double integrated_lufs) {
    std::vector<TurnDown> out;
    for (const StreamingLevel& level : STREAMING_LEVELS) {
        out.push_back({QString::fromUtf8(level.service), level.target_lufs,
                       std::max(0.0, integrated_lufs - level.target_lufs)});
    }
    return out;
}

QString db_text(double value) {
    QString text = fixed(value, 1);
    // A value that rounds to zero is no loss or gain: no sign at all.
    if (text == u"-0.0") text = QStringLiteral("0.0");
    return text.replace(QLatin1Char('-'), QChar(0x2212));
}

QString loudness_cell(const AudioCheck& check) {
    return _or_absent(check.integrated_lufs, QStringLiteral("LUFS")) + QStringLiteral(" · ") +
           _or_absent(check.true_peak_dbtp, QStringLiteral("dBTP"));
}

QStringList loudness_details(const AudioCheck& check) {
    if (!check.integrated_lufs) return {};
    QStringList lines;
    lines << QStringLiteral("Громкость: %1, диапазон %2, истинный пик %3")
                 .arg(_or_absent(check.integrated_lufs, QStringLiteral("LUFS")),
                      _or_absent(check.loudness_range_lu, QStringLiteral("LU")),
                      _or_absent(check.true_peak_dbtp, QStringLiteral("dBTP")));
    for (const TurnDown& turn : streaming_turn_downs(*check.integrated_lufs)) {
        const QString head =
            QStringLiteral("%1 (%2 LUFS): ").arg(turn.service, db_text(turn.target_lufs));
        lines << head + (turn.turn_down_db >= 0.05
                             ? QStringLiteral("тише на %1 дБ").arg(db_text(turn.turn_down_db))
                             : QStringLiteral("не приглушает"));
    }
    return lines;
}

}  // namespace vornax
