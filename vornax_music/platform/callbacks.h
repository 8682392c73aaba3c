#pragma once

#include <QString>
#include <functional>

namespace vornax {

// Takes an integer percentage 0-100 and a short Russian status message. May be empty.
using ProgressCallback = std::function<void(int, const QString&)>;
// Answers true once the user has asked to stop. May be empty (never cancelled).
using CancelCallback = std::function<bool()>;

inline void report(const ProgressCallback& progress, int percent, const QString& message) {
    if (progress) progress(percent, message);
}
inline bool is_cancelled(const CancelCallback& cancelled) { return cancelled && cancelled(); }

}  // namespace vornax
