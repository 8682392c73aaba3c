#include "vornax_music/platform/number_format.h"

#include <algorithm>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace vornax {

namespace {

QString _non_finite(double x) {
    if (std::isnan(x)) return QStringLiteral("nan");
    return x < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
}

}  // namespace

QString fixed(double x, int digits) {
    if (!std::isfinite(x)) return _non_finite(x);
    if (digits < 0) digits = 0;
    // Up to 309 integer digits, the point, the sign and the requested fraction.
    std::string buffer(static_cast<std::size_t>(digits) + 330, '\0');
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), x,
                                      std::chars_format::fixed, digits);
    return QString::fromLatin1(buffer.data(), result.ptr - buffer.data());
}

QString shortest(double x) {
    if (!std::isfinite(x)) return _non_finite(x);
    // The shortest round-trip digits in scientific form, "d.ddde+XX"; the notation is then chosen
    // by the decimal exponent: plain for [-4, 16), scientific otherwise.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);

    const std::size_t e_pos = scientific.find('e');
    const int exponent = std::atoi(scientific.c_str() + e_pos + 1);
    if (exponent < -4 || exponent >= 16) return QString::fromStdString(scientific);

    const bool negative = scientific[0] == '-';
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e_pos; ++i) {
        if (scientific[i] != '.') digits += scientific[i];
    }

    std::string text = negative ? "-" : "";
    if (exponent >= 0) {
        const std::size_t int_len = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= int_len) {
            text += digits + std::string(int_len - digits.size(), '0') + ".0";
        } else {
            text += digits.substr(0, int_len) + "." + digits.substr(int_len);
        }
    } else {
        text += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return QString::fromStdString(text);
}

QString space_text(std::int64_t needed, std::int64_t available) {
    constexpr std::int64_t MIB = 1024 * 1024;
    return QStringLiteral("нужно %1 МБ, свободно %2 МБ")
        .arg((std::max<std::int64_t>(needed, 0) + MIB - 1) / MIB)
        .arg(std::max<std::int64_t>(available, 0) / MIB);
}

}  // namespace vornax
