#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <nlohmann/json.hpp>

class QIODevice;

namespace vornax {

using Json = nlohmann::ordered_json;

// JSON text with two-blank indent, members in insertion order, non-ASCII characters as they are,
// control characters as \n, \r, \t, \b, \f or \u00xx, whole floating-point values keeping ".0",
// and no final line break.
QString json_text(const Json& value);

// Parses UTF-8 JSON strictly: a byte-order mark, invalid UTF-8, invalid JSON, nesting deeper
// than MAX_JSON_DEPTH or a number beyond the range of a double throws InvalidInputError whose
// message names `what` (for instance the file name) and, for a number, the key that holds it.
Json parse_json_strict(const QByteArray& bytes, const QString& what);

// The deepest nesting of arrays and objects the program reads: its own files nest a few levels,
// and a deeper document would exhaust the stack of code that walks it recursively.
inline constexpr int MAX_JSON_DEPTH = 64;

// The largest JSON file the program reads (projects and analyses are a few kilobytes).
inline constexpr qint64 MAX_JSON_FILE_BYTES = 16 * 1024 * 1024;

// Reads what is left of an open device, refusing with InvalidInputError naming `what` when it
// holds more than `max_bytes`; never reads more than one byte beyond the limit.
QByteArray read_capped(QIODevice& device, qint64 max_bytes, const QString& what);

// Conversions between QString and the UTF-8 std::string nlohmann keeps.
inline std::string to_std(const QString& s) { return s.toStdString(); }
inline QString from_std(const std::string& s) { return QString::fromStdString(s); }

}  // namespace vornax
