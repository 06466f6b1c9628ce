#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

// Test data written as JSON text. Text that is not JSON of that kind reads as an empty object or
// array, as QJsonDocument has it.
inline QJsonObject jsonObject(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).object();
}

inline QJsonArray jsonArray(const QByteArray& json)
{
    return QJsonDocument::fromJson(json).array();
}

// As jsonObject(), but text that is not an object fails the test: a typo in a record would
// otherwise reach the code under test as an empty one.
inline QJsonObject expectJsonObject(const char* json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    EXPECT_TRUE(document.isObject()) << json;
    return document.object();
}
