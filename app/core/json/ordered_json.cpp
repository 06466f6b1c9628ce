/*
 * Converts between QJsonValue and an ordered tree, edits that tree and writes it out as JSON text.
 * toJson() starts write() at depth 0, and write() calls itself for array items and member values,
 * appending to one shared buffer. Texts and keys go through writeText, reals through writeReal.
 * The variant's current alternative is the sole record of a value's kind, so insert and append can
 * change the kind by assigning a new container.
 */
#include "ordered_json.h"

#include "json_read.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>
#include <cmath>

namespace {

QByteArray escape(char16_t c)
{
    switch (c) {
    case u'"':
        return "\\\"";
    case u'\\':
        return "\\\\";
    case u'\b':
        return "\\b";
    case u'\f':
        return "\\f";
    case u'\n':
        return "\\n";
    case u'\r':
        return "\\r";
    case u'\t':
        return "\\t";
    default:
        return "\\u00" + QByteArray::number(c, 16).rightJustified(2, '0');
    }
}

// Runs of plain characters are converted whole so surrogate pairs stay together.
void writeText(QByteArray& out, const QString& text)
{
    out += '"';
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x20 || c == u'"' || c == u'\\') {
            out += QStringView(text).mid(runStart, i - runStart).toUtf8();
            out += escape(c);
            runStart = i + 1;
        }
    }
    // What follows the last escape; the whole text when nothing needed escaping.
    out += QStringView(text).mid(runStart).toUtf8();
    out += '"';
}

void writeReal(QByteArray& out, double value)
{
    if (!std::isfinite(value)) {
        // JSON has no NaN or infinity; null is what every JSON writer falls back to.
        out += "null";
        return;
    }
    // The shortest digits that read back as the same double, so 0.1 stays "0.1".
    QByteArray text = QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    // Without a point or exponent the text would look like an integer: 2.0 comes out as "2" and
    // gets ".0", while "1e+30" is left alone.
    if (!text.contains('.') && !text.contains('e') && !text.contains("inf"))
        text += ".0";
    out += text;
}

void newline(QByteArray& out, int depth)
{
    out += '\n';
    out += QByteArray(depth * 2, ' ');
}

} // namespace

OrderedJson OrderedJson::array(Array items)
{
    OrderedJson json;
    json.m_value = std::move(items);
    return json;
}

OrderedJson OrderedJson::object(Object members)
{
    OrderedJson json;
    json.m_value = std::move(members);
    return json;
}

OrderedJson OrderedJson::fromJsonValue(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return OrderedJson(value.toBool());
    case QJsonValue::Double:
        // Tested before the real case so that a large 64-bit integer does not lose digits in a
        // double.
        if (json::isInteger(value))
            return OrderedJson(value.toInteger());
        return OrderedJson(value.toDouble());
    case QJsonValue::String:
        return OrderedJson(value.toString());
    case QJsonValue::Array: {
        Array items;
        for (const QJsonValue& item : value.toArray())
            items.push_back(fromJsonValue(item));
        return array(std::move(items));
    }
    case QJsonValue::Object: {
        Object members;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            members.emplace_back(it.key(), fromJsonValue(it.value()));
        // Qualified because the local variable object hides the static function.
        return OrderedJson::object(std::move(members));
    }
    // Null and undefined both become null.
    default:
        return OrderedJson();
    }
}

OrderedJson& OrderedJson::insert(const QString& key, OrderedJson value)
{
    // A value of another kind is dropped here and replaced by an empty object, so insert on a
    // default-constructed value starts a new object.
    if (!isObject())
        m_value = Object {};
    auto& members = std::get<Object>(m_value);
    // A linear search that stops at the first match. A list handed to object() is not checked for
    // repeated keys, so a later duplicate there would stay untouched.
    for (auto& member : members) {
        if (member.first == key) {
            member.second = std::move(value);
            return *this;
        }
    }
    members.emplace_back(key, std::move(value));
    return *this;
}

OrderedJson& OrderedJson::append(OrderedJson value)
{
    if (!isArray())
        m_value = Array {};
    std::get<Array>(m_value).push_back(std::move(value));
    return *this;
}

QByteArray OrderedJson::toJson(Format format) const
{
    QByteArray out;
    write(out, format, 0);
    return out;
}

// depth is the level of this value's own brackets, and its children sit one deeper. Indented,
// {"a": [1]} puts "a" after two blanks, 1 after four, "]" after two and "}" after none.
void OrderedJson::write(QByteArray& out, Format format, int depth) const
{
    const bool indented = format == Format::indented;
    if (isNull()) {
        out += "null";
    } else if (const bool* b = std::get_if<bool>(&m_value)) {
        out += *b ? "true" : "false";
    } else if (const qint64* i = std::get_if<qint64>(&m_value)) {
        out += QByteArray::number(*i);
    } else if (const double* d = std::get_if<double>(&m_value)) {
        writeReal(out, *d);
    } else if (const QString* s = std::get_if<QString>(&m_value)) {
        writeText(out, *s);
    } else if (const Array* items = std::get_if<Array>(&m_value)) {
        // Returns before the line breaks, so an empty array stays "[]" when indented too.
        if (items->empty()) {
            out += "[]";
            return;
        }
        out += '[';
        for (size_t n = 0; n < items->size(); ++n) {
            if (n > 0)
                out += ',';
            if (indented)
                newline(out, depth + 1);
            (*items)[n].write(out, format, depth + 1);
        }
        if (indented)
            newline(out, depth);
        out += ']';
    } else if (const Object* members = std::get_if<Object>(&m_value)) {
        if (members->empty()) {
            out += "{}";
            return;
        }
        out += '{';
        for (size_t n = 0; n < members->size(); ++n) {
            if (n > 0)
                out += ',';
            if (indented)
                newline(out, depth + 1);
            writeText(out, (*members)[n].first);
            out += indented ? ": " : ":";
            (*members)[n].second.write(out, format, depth + 1);
        }
        if (indented)
            newline(out, depth);
        out += '}';
    }
}

// Member order is lost, since QJsonObject sorts its keys, and of repeated keys the last one wins.
QJsonValue OrderedJson::toJsonValue() const
{
    if (const bool* b = std::get_if<bool>(&m_value))
        return *b;
    if (const qint64* i = std::get_if<qint64>(&m_value))
        return *i;
    if (const double* d = std::get_if<double>(&m_value))
        return *d;
    if (const QString* s = std::get_if<QString>(&m_value))
        return *s;
    if (const Array* items = std::get_if<Array>(&m_value)) {
        QJsonArray array;
        for (const auto& item : *items)
            array.append(item.toJsonValue());
        return array;
    }
    if (const Object* members = std::get_if<Object>(&m_value)) {
        QJsonObject object;
        for (const auto& [key, value] : *members)
            object.insert(key, value.toJsonValue());
        return object;
    }
    // Reached only for null, the one alternative not tested above.
    return QJsonValue::Null;
}
