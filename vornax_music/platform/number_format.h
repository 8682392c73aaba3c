#pragma once

#include <QString>
#include <cstdint>

namespace vornax {

// x in fixed-point notation with exactly `digits` digits after the point, correctly rounded from
// the stored binary value: fixed(1.605, 2) == "1.60", fixed(-0.001, 2) == "-0.00".
QString fixed(double x, int digits);

// The shortest text that reads back as exactly x, with ".0" kept on whole values and the
// exponent form for very small or large magnitudes: "200.0", "0.1", "1.2e-05", "1e+16".
// Non-finite values give "inf", "-inf" and "nan".
QString shortest(double x);

// "нужно N МБ, свободно M МБ": the space an operation needs and the space there is, in MiB (the
// need rounded up, the free space down, so a shortfall never reads as equal figures).
QString space_text(std::int64_t needed, std::int64_t available);

}  // namespace vornax
