#pragma once

#include <QByteArray>
#include <QString>
#include <nlohmann/json.hpp>

namespace vornax {

using Json = nlohmann::ordered_json;

// JSON text with two-blank indent, members in insertion order, non-ASCII characters as they are,
// control characters as \n, \r, \t, \b, \f or \u00xx, whole floating-point values keeping ".0",
// and no final line break.
QString json_text(const Json& value);

// Parses UTF-8 JSON strictly: a byte-order mark, invalid UTF-8 or invalid JSON throws
// InvalidInputError whose message names `what` (for instance the file name).
Json parse_json_strict(const QByteArray& bytes, const QString& what);

// Conversions between QString and the UTF-8 std::string nlohmann keeps.
inline std::string to_std(const QString& s) { return s.toStdString(); }
inline QString from_std(const std::string& s) { return QString::fromStdString(s); }

}  // namespace vornax
