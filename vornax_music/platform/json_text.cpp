#include "vornax_music/platform/json_text.h"

#include <QStringDecoder>

#include "vornax_music/platform/errors.h"

namespace vornax {

namespace {

// Line and column (both from 1) of the byte at `offset`, counted in characters.
std::pair<int, int> _line_and_column(const QByteArray& bytes, qsizetype offset) {
    int line = 1;
    qsizetype line_start = 0;
    const qsizetype end = std::min(offset, bytes.size());
    for (qsizetype i = 0; i < end; ++i) {
        if (bytes[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    const int column = static_cast<int>(
        QString::fromUtf8(bytes.constData() + line_start, end - line_start).size() + 1);
    return {line, column};
}

}  // namespace

QString json_text(const Json& value) {
    // Strings built from QString are valid UTF-8 already; "replace" only guards against bytes
    // that came from elsewhere, so a bad byte never aborts writing a report.
    return QString::fromStdString(
        value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

Json parse_json_strict(const QByteArray& bytes, const QString& what) {
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        throw InvalidInputError(
            QStringLiteral("%1 начинается с метки порядка байтов (BOM); ожидается UTF-8 без неё.")
                .arg(what));
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts lazily: the conversion, and the error check, happen on assignment.
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw InvalidInputError(
            QStringLiteral("%1 содержит байты, недопустимые в UTF-8.").arg(what));
    }
    try {
        return Json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const nlohmann::json::parse_error& error) {
        // error.byte is the 1-based position of the character the parser stopped at.
        const auto [line, column] =
            _line_and_column(bytes, error.byte > 0 ? static_cast<qsizetype>(error.byte) - 1 : 0);
        throw InvalidInputError(
            QStringLiteral("%1 содержит недопустимый JSON: ошибка в строке %2, столбце %3.")
                .arg(what)
                .arg(line)
                .arg(column));
    }
}

}  // namespace vornax
