/*
 * Tests a JSON value that keeps its members in the order they were inserted, unlike QJsonObject,
 * which sorts them by key. The tests compare the exact text written, compact and indented, and
 * then pass numbers and strings through Qt's own parser to show that the output is valid JSON.
 */
#include "core/json/ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

TEST(OrderedJson, KeepsInsertionOrderAndReplacesInPlace)
{
    OrderedJson doc = OrderedJson::object();
    doc.insert("zeta", 1).insert("alpha", "a").insert("mid", OrderedJson::array({true, nullptr}));
    // Inserting an existing key changes its value but not its place, so zeta stays first.
    doc.insert("zeta", 2);
    EXPECT_EQ(doc.toJson(), R"({"zeta":2,"alpha":"a","mid":[true,null]})");
}

TEST(OrderedJson, IndentsWithTwoBlanks)
{
    OrderedJson doc = OrderedJson::object();
    doc.insert("b", OrderedJson::object({{"x", 1.5}}))
        .insert("a", OrderedJson::array({1, 2}))
        .insert("e", OrderedJson::array())
        .insert("o", OrderedJson::object());
    EXPECT_EQ(doc.toJson(OrderedJson::Format::indented),
        "{\n"
        "  \"b\": {\n"
        "    \"x\": 1.5\n"
        "  },\n"
        "  \"a\": [\n"
        "    1,\n"
        "    2\n"
        "  ],\n"
        "  \"e\": [],\n"
        "  \"o\": {}\n"
        "}");
}

TEST(OrderedJson, NumbersAndStringsRoundTrip)
{
    OrderedJson doc = OrderedJson::array({
        OrderedJson(2.0),
        OrderedJson(qint64(9007199254740993LL)),
        OrderedJson(0.1),
        OrderedJson(std::nan("")),
        OrderedJson("quote\" back\\ nl\n tab\t ctl\x01 é 😀"),
    });
    // The whole real is written as 2.0 and so stays distinct from an integer, the 64-bit integer
    // keeps its last digit, and NaN, which JSON cannot express, becomes null.
    const QByteArray text = doc.toJson();
    EXPECT_TRUE(text.startsWith("[2.0,9007199254740993,0.1,null,")) << text.constData();

    QJsonParseError error;
    const QJsonDocument parsed = QJsonDocument::fromJson(text, &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << text.constData();
    EXPECT_EQ(parsed.array().at(4).toString(),
        QString::fromUtf8("quote\" back\\ nl\n tab\t ctl\x01 é 😀"));
    // Qt's reader folds whole reals into integers, so only that member changes on the way back.
    EXPECT_EQ(OrderedJson::fromJsonValue(parsed.array()).toJson(), "[2" + text.mid(4));
}
