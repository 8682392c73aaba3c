#pragma once

#include <QString>

namespace vornax {

// The path absolute, with every link of the part that exists resolved and the rest kept lexically
// normalised ("a/../b" is "b"), so two spellings of one file, or of a folder still to be created,
// give the same text. Separators are "/".
QString resolved_path(const QString& path);

// resolved_path in the form two paths compare by: lower-cased on Windows, whose file names ignore
// case, as is elsewhere.
QString comparable_path(const QString& path);

// True when both paths resolve to the same place.
bool same_path(const QString& a, const QString& b);

// True when `path` resolves to `folder` or to a place below it.
bool is_same_or_below(const QString& path, const QString& folder);

}  // namespace vornax
