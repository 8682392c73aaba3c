#include "vornax_music/platform/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vornax {
namespace {

struct FixedCase {
    double value;
    int digits;
    const char* expected;
};

TEST(NumberFormat, FixedRoundsTheStoredBinaryValue) {
    const FixedCase cases[] = {
        {1.605, 2, "1.60"},    // stored just below 1.605
        {2.675, 2, "2.67"},    // stored just below 2.675
        {0.375, 2, "0.38"},    // exact binary tie, rounds to even
        {0.125, 2, "0.12"},    // exact binary tie, rounds to even
        {-0.001, 2, "-0.00"},  // the sign survives a zero result
        {0.5, 0, "0"},
        {1.5, 0, "2"},
        {2.5, 0, "2"},
        {-12.0, 0, "-12"},
        {123.456, 5, "123.45600"},
        {-1.0, 3, "-1.000"},
        {1e20, 1, "100000000000000000000.0"},
        {1e300, 0,
         "10000000000000000525047602552044202487044685811081591549158541155118024579889081957863713"
         "75080447864043704443832883878176942523235360430575644792184786706982848387200926575803737"
         "83023379478809005936895323497079994508111903896764088007465274278014249457925878882005684"
         "2838115669472196386865459400540160"},  // long integer part still fits
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fixed(c.value, c.digits), QString::fromLatin1(c.expected))
            << c.value << " with " << c.digits << " digits";
    }
}

TEST(NumberFormat, ShortestMatchesRoundTripReprForm) {
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {200.0, "200.0"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {0.1, "0.1"},
        {0.3, "0.3"},
        {-2.5, "-2.5"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123456789.125, "123456789.125"},
        {0.0001, "0.0001"},  // lowest exponent still written plainly
        {0.00012345, "0.00012345"},
        {1.2e-05, "1.2e-05"},  // two exponent digits at least
        {-1e-07, "-1e-07"},
        {1e15, "1000000000000000.0"},  // highest exponent still written plainly
        {9007199254740992.0, "9007199254740992.0"},
        {1e16, "1e+16"},
        {12345678901234567.0, "1.2345678901234568e+16"},
        {1e22, "1e+22"},
        {1.5e300, "1.5e+300"},
        {5e-324, "5e-324"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortest(c.value), QString::fromLatin1(c.expected)) << c.expected;
        EXPECT_EQ(shortest(c.value).toDouble(), c.value) << "round trip of " << c.expected;
    }
}

TEST(NumberFormat, NonFiniteValuesHaveFixedTexts) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(shortest(inf), "inf");
    EXPECT_EQ(shortest(-inf), "-inf");
    EXPECT_EQ(shortest(nan), "nan");
    EXPECT_EQ(shortest(-nan), "nan");
    EXPECT_EQ(fixed(inf, 2), "inf");
    EXPECT_EQ(fixed(-inf, 1), "-inf");
    EXPECT_EQ(fixed(std::copysign(nan, -1.0), 2), "nan");
}

}  // namespace
}  // namespace vornax
