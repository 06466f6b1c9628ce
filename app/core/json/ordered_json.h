#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <utility>
#include <variant>
#include <vector>

// A JSON value whose object members keep the order they were inserted in. QJsonObject sorts
// its keys, which is wrong for documents whose member order or layout is fixed (written
// files, signed payloads, documents shown to people).
class OrderedJson {
public:
    enum class Format { compact, indented };
    using Array = std::vector<OrderedJson>;
    using Object = std::vector<std::pair<QString, OrderedJson>>;

    OrderedJson() = default;
    OrderedJson(std::nullptr_t) { }
    OrderedJson(bool value)
        : m_value(value)
    { }
    OrderedJson(int value)
        : m_value(static_cast<qint64>(value))
    { }
    OrderedJson(qint64 value)
        : m_value(value)
    { }
    OrderedJson(double value)
        : m_value(value)
    { }
    OrderedJson(const QString& value)
        : m_value(value)
    { }
    OrderedJson(const char* value)
        : m_value(QString::fromUtf8(value))
    { }

    static OrderedJson array(Array items = {});
    static OrderedJson object(Object members = {});
    // Object members come in QJsonObject's (sorted) order; integers stay integers.
    static OrderedJson fromJsonValue(const QJsonValue& value);

    bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    bool isObject() const { return std::holds_alternative<Object>(m_value); }
    bool isArray() const { return std::holds_alternative<Array>(m_value); }

    // On an object: replaces the member in place when the key exists, else appends it.
    OrderedJson& insert(const QString& key, OrderedJson value);
    // On an array: appends.
    OrderedJson& append(OrderedJson value);

    // Indented output uses two blanks per level and ": " between key and value; compact
    // output has no blanks at all. Integral reals keep a ".0" so they read back as reals.
    QByteArray toJson(Format format = Format::compact) const;
    QJsonValue toJsonValue() const;

    bool operator==(const OrderedJson& other) const = default;

private:
    void write(QByteArray& out, Format format, int depth) const;

    std::variant<std::monostate, bool, qint64, double, QString, Array, Object> m_value;
};
