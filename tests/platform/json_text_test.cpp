#include "vornax_music/platform/json_text.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>

#include "vornax_music/platform/errors.h"

namespace vornax {
namespace {

TEST(JsonText, LayoutOfNestedValues) {
    Json value = Json::object();
    value["title"] = "Песня «Ёж» \"quoted\" back\\slash /";
    value["controls"] = std::string("\b\f\n\r\t\x01\x1f\x7f", 8);
    value["whole"] = 200.0;
    value["negative"] = -12.0;
    value["fraction"] = 0.1;
    value["tiny"] = 1.2e-05;
    value["integer"] = 7;
    value["flag"] = true;
    value["nothing"] = nullptr;
    value["empty_list"] = Json::array();
    value["empty_map"] = Json::object();
    value["list"] = Json::array({1, "два", Json::object({{"k", 3.5}})});

    const QString expected = QString::fromUtf8(
        "{\n"
        "  \"title\": \"Песня «Ёж» \\\"quoted\\\" back\\\\slash /\",\n"
        "  \"controls\": \"\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\",\n"
        "  \"whole\": 200.0,\n"
        "  \"negative\": -12.0,\n"
        "  \"fraction\": 0.1,\n"
        "  \"tiny\": 1.2e-05,\n"
        "  \"integer\": 7,\n"
        "  \"flag\": true,\n"
        "  \"nothing\": null,\n"
        "  \"empty_list\": [],\n"
        "  \"empty_map\": {},\n"
        "  \"list\": [\n"
        "    1,\n"
        "    \"два\",\n"
        "    {\n"
        "      \"k\": 3.5\n"
        "    }\n"
        "  ]\n"
        "}");
    EXPECT_EQ(json_text(value), expected);
}

TEST(JsonText, EmptyTopLevelContainers) {
    EXPECT_EQ(json_text(Json::object()), "{}");
    EXPECT_EQ(json_text(Json::array()), "[]");
}

TEST(JsonText, InvalidUtf8InAStringIsReplacedNotFatal) {
    Json value = Json::object({{"bad", std::string("a\xff"
                                                   "b")}});
    EXPECT_EQ(json_text(value), QString::fromUtf8("{\n  \"bad\": \"a\xEF\xBF\xBD"
                                                  "b\"\n}"));
}

TEST(JsonText, StrictParseReadsWhatJsonTextWrites) {
    Json value = Json::object({{"z", "Ёлка"}, {"a", Json::array({1.5, -12.0, "x"})}});
    const Json back = parse_json_strict(json_text(value).toUtf8(), QStringLiteral("Файл «x»"));
    EXPECT_EQ(back, value);
    // Member order is kept as read.
    EXPECT_EQ(back.begin().key(), "z");
}

TEST(JsonText, StrictParseRefusesBadInput) {
    const struct {
        const char* name;
        QByteArray bytes;
        const char* message_part;
    } cases[] = {
        {"byte-order mark", QByteArray("\xEF\xBB\xBF{}"), "метки порядка байтов"},
        {"invalid UTF-8 in a string", QByteArray("{\"a\": \"\xC3\x28\"}"), "UTF-8"},
        {"overlong UTF-8", QByteArray("{\"a\": \"\xC0\xAF\"}"), "UTF-8"},
        {"syntax error", QByteArray("{\n  \"a\": 1,\n  oops\n}"), "строке 3, столбце 3"},
        {"trailing comma", QByteArray("[1, 2,]"), "недопустимый JSON"},
        {"empty input", QByteArray(), "недопустимый JSON"},
        {"trailing garbage", QByteArray("{} x"), "недопустимый JSON"},
        // Writing or copying such a document back would run out of stack.
        {"arrays nested 100,000 deep", QByteArray(100000, '[') + QByteArray(100000, ']'),
         "вложенностью глубже 64 уровней"},
        {"objects nested 65 deep",
         [] {
             QByteArray out;
             for (int i = 0; i < 65; ++i) out += "{\"a\":";
             out += "1";
             for (int i = 0; i < 65; ++i) out += "}";
             return out;
         }(),
         "вложенностью глубже 64 уровней"},
    };
    for (const auto& c : cases) {
        try {
            parse_json_strict(c.bytes, QStringLiteral("Файл проекта «p.json»"));
            ADD_FAILURE() << c.name << ": no error";
        } catch (const InvalidInputError& error) {
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("Файл проекта «p.json» ")))
                << c.name << ": " << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.message_part)))
                << c.name << ": " << error.message().toStdString();
        }
    }
}

TEST(JsonText, NestingUpToTheLimitIsRead) {
    const QByteArray deepest = QByteArray(64, '[') + QByteArray(64, ']');
    EXPECT_EQ(json_text(parse_json_strict(deepest, QStringLiteral("Файл"))).count(QLatin1Char('[')),
              64);
}

TEST(JsonText, NumbersBeyondADoubleNameTheirKey) {
    const struct {
        QByteArray bytes;
        const char* key_part;  // empty: no key to name
    } cases[] = {
        {QByteArray("{\"release\":{\"disc_number\":1e400}}"), "в ключе «release.disc_number»"},
        {QByteArray("{\"a\": [1, -1e999]}"), "в ключе «a»"},
        {QByteArray("1e400"), ""},
    };
    for (const auto& c : cases) {
        try {
            parse_json_strict(c.bytes, QStringLiteral("Файл «p.json»"));
            ADD_FAILURE() << c.bytes.toStdString() << ": no error";
        } catch (const InvalidInputError& error) {
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("Файл «p.json» содержит число ")))
                << error.message().toStdString();
            EXPECT_TRUE(error.message().contains(QString::fromUtf8(c.key_part)))
                << error.message().toStdString();
        }
    }
}

TEST(JsonText, CappedReadRefusesMoreThanItsLimit) {
    QBuffer exact;
    exact.setData(QByteArray(10, 'x'));
    ASSERT_TRUE(exact.open(QIODevice::ReadOnly));
    EXPECT_EQ(read_capped(exact, 10, QStringLiteral("Файл")).size(), 10);

    QFile zero(QStringLiteral("/dev/zero"));
    if (!zero.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no /dev/zero";
    try {
        read_capped(zero, 1024 * 1024, QStringLiteral("Файл проекта «z»"));
        ADD_FAILURE() << "an endless file was read";
    } catch (const InvalidInputError& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Файл проекта «z» слишком велик")))
            << error.message().toStdString();
    }
}

}  // namespace
}  // namespace vornax
