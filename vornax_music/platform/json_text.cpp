#include "vornax_music/platform/json_text.h"

#include <QIODevice>
#include <QStringDecoder>
#include <QStringList>
#include <vector>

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

// The library's own document builder, told which member it is in, so a value it refuses (a number
// beyond the range of a double, "1e400") can be reported with its key.
class _KeyTrackingParser : public nlohmann::detail::json_sax_dom_parser<Json> {
  public:
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;
    explicit _KeyTrackingParser(Json& result) : Base(result, true) {}

    // Thrown when the document nests deeper than MAX_JSON_DEPTH.
    struct TooDeep {};

    bool start_object(std::size_t size) {
        enter();
        path_.emplace_back();
        return Base::start_object(size);
    }
    bool start_array(std::size_t size) {
        enter();
        return Base::start_array(size);
    }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }
    bool key(string_t& name) {
        if (!path_.empty()) path_.back() = name;
        return Base::key(name);
    }
    bool end_object() {
        --depth_;
        if (!path_.empty()) path_.pop_back();
        return Base::end_object();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        position_ = position;
        token_ = token;
        return Base::parse_error(position, token, error);
    }

    // Dotted names of the members the parser was in, outermost first ("release.disc_number").
    QString key_path() const {
        QStringList names;
        for (const std::string& name : path_) {
            if (!name.empty()) names << QString::fromStdString(name);
        }
        return names.join(QLatin1Char('.'));
    }
    std::size_t position() const { return position_; }
    QString token() const { return QString::fromStdString(token_); }

  private:
    void enter() {
        if (++depth_ > MAX_JSON_DEPTH) throw TooDeep{};
    }

    int depth_ = 0;
    std::vector<std::string> path_;
    std::size_t position_ = 0;
    std::string token_;
};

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
    Json result;
    _KeyTrackingParser parser(result);
    try {
        Json::sax_parse(bytes.constBegin(), bytes.constEnd(), &parser);
        return result;
    } catch (const _KeyTrackingParser::TooDeep&) {
        throw InvalidInputError(QStringLiteral("%1 содержит JSON с вложенностью глубже %2 уровней.")
                                    .arg(what)
                                    .arg(MAX_JSON_DEPTH));
    } catch (const nlohmann::json::parse_error& error) {
        // error.byte is the 1-based position of the character the parser stopped at.
        const auto [line, column] =
            _line_and_column(bytes, error.byte > 0 ? static_cast<qsizetype>(error.byte) - 1 : 0);
        throw InvalidInputError(
            QStringLiteral("%1 содержит недопустимый JSON: ошибка в строке %2, столбце %3.")
                .arg(what)
                .arg(line)
                .arg(column));
    } catch (const nlohmann::json::out_of_range&) {
        const QString key = parser.key_path();
        const QString where = key.isEmpty() ? QString() : QStringLiteral(" в ключе «%1»").arg(key);
        throw InvalidInputError(
            QStringLiteral("%1 содержит число %2%3, которое выходит за пределы допустимого "
                           "диапазона.")
                .arg(what, parser.token().left(40), where));
    } catch (const nlohmann::json::exception&) {
        // Any other refusal of the library (a depth or size it cannot take) is still bad input.
        throw InvalidInputError(QStringLiteral("%1 содержит недопустимый JSON.").arg(what));
    }
}

QByteArray read_capped(QIODevice& device, qint64 max_bytes, const QString& what) {
    // One byte more than allowed tells an oversized file from one exactly at the limit, also for
    // devices whose size is unknown (/dev/zero, a pipe).
    const QByteArray bytes = device.read(max_bytes + 1);
    if (bytes.size() > max_bytes) {
        throw InvalidInputError(
            QStringLiteral("%1 слишком велик: больше %2 МБ. Это не файл, который создаёт KR-T.")
                .arg(what)
                .arg(max_bytes / (1024 * 1024)));
    }
    return bytes;
}

}  // namespace vornax
