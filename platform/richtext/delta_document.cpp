#include "platform/richtext/delta_document.h"

#include <algorithm>

namespace richtext {

namespace {

const QString kInsert = QStringLiteral("insert");
const QString kAttributes = QStringLiteral("attributes");
const QString kAlignKey = QStringLiteral("align");

[[noreturn]] void refuse(qsizetype index, const char* problem)
{
    throw DeltaFormatError("operation " + std::to_string(index) + ": " + problem);
}

} // namespace

QJsonObject mergedAttributes(QJsonObject base, const QJsonObject& changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull())
            base.remove(it.key());
        else
            base.insert(it.key(), it.value());
    }
    return base;
}

QJsonObject DeltaOp::toJson() const
{
    QJsonObject json;
    if (embed)
        json.insert(kInsert, *embed);
    else
        json.insert(kInsert, text);
    if (!attributes.isEmpty())
        json.insert(kAttributes, attributes);
    return json;
}

DeltaDocument::DeltaDocument(std::vector<DeltaOp> ops)
    : m_ops(std::move(ops))
{ }

DeltaDocument DeltaDocument::fromJson(const QJsonArray& ops)
{
    std::vector<DeltaOp> read;
    read.reserve(std::size_t(ops.size()));
    for (qsizetype i = 0; i < ops.size(); ++i) {
        const QJsonValue element = ops.at(i);
        if (!element.isObject())
            refuse(i, "not an object");
        const QJsonObject op = element.toObject();
        if (op.contains(QLatin1String("retain")) || op.contains(QLatin1String("delete")))
            refuse(i, "a document holds inserts only");
        const QJsonValue insert = op.value(kInsert);
        DeltaOp parsed;
        if (insert.isString()) {
            parsed.text = insert.toString();
        } else if (insert.isObject()) {
            if (insert.toObject().size() != 1)
                refuse(i, "an embed has exactly one key");
            parsed.embed = insert.toObject();
        } else {
            refuse(i, "\"insert\" is missing or neither a text nor an embed");
        }
        const QJsonValue attributes = op.value(kAttributes);
        if (!attributes.isUndefined()) {
            if (!attributes.isObject())
                refuse(i, "\"attributes\" is not an object");
            parsed.attributes = mergedAttributes({}, attributes.toObject());
        }
        read.push_back(std::move(parsed));
    }
    return DeltaDocument(std::move(read));
}

std::optional<DeltaDocument> DeltaDocument::tryFromJson(const QJsonArray& ops)
{
    try {
        return fromJson(ops);
    } catch (const DeltaFormatError&) {
        return std::nullopt;
    }
}

QJsonArray DeltaDocument::toJson() const
{
    QJsonArray json;
    for (const DeltaOp& op : m_ops)
        json.append(op.toJson());
    return json;
}

QString DeltaDocument::plainText() const
{
    QString text;
    text.reserve(length());
    for (const DeltaOp& op : m_ops) {
        if (op.embed)
            text.append(kEmbedChar);
        else
            text.append(op.text);
    }
    return text;
}

int DeltaDocument::length() const
{
    int total = 0;
    for (const DeltaOp& op : m_ops)
        total += op.length();
    return total;
}

DeltaDocument DeltaDocument::slice(int start, int end) const
{
    std::vector<DeltaOp> out;
    if (start >= end)
        return {};
    int offset = 0;
    for (const DeltaOp& op : m_ops) {
        const int opStart = offset;
        const int opEnd = offset + op.length();
        offset = opEnd;
        if (opEnd <= start || op.length() == 0)
            continue;
        if (opStart >= end)
            break;
        if (op.embed) {
            out.push_back(op);
            continue;
        }
        const int from = std::max(start, opStart) - opStart;
        const int to = std::min(end, opEnd) - opStart;
        DeltaOp part = op;
        if (from != 0 || to != op.length())
            part.text = op.text.mid(from, to - from);
        out.push_back(std::move(part));
    }
    return DeltaDocument(std::move(out));
}

QJsonArray DeltaDocument::sliceJson(int start, int end) const
{
    return slice(start, end).toJson();
}

std::size_t DeltaDocument::splitAt(int offset)
{
    int position = 0;
    for (std::size_t i = 0; i < m_ops.size(); ++i) {
        if (position == offset)
            return i;
        const int next = position + m_ops[i].length();
        if (offset < next) {
            DeltaOp tail = m_ops[i];
            tail.text = m_ops[i].text.mid(offset - position);
            m_ops[i].text.truncate(offset - position);
            m_ops.insert(m_ops.begin() + std::ptrdiff_t(i) + 1, std::move(tail));
            return i + 1;
        }
        position = next;
    }
    return m_ops.size();
}

void DeltaDocument::mergeNeighbours()
{
    std::vector<DeltaOp> out;
    out.reserve(m_ops.size());
    for (DeltaOp& op : m_ops) {
        if (!op.embed && op.text.isEmpty())
            continue;
        if (!out.empty() && !op.embed && !out.back().embed
            && out.back().attributes == op.attributes) {
            out.back().text += op.text;
            continue;
        }
        out.push_back(std::move(op));
    }
    m_ops = std::move(out);
}

void DeltaDocument::formatText(int start, int length, const QJsonObject& attributes)
{
    start = std::clamp(start, 0, this->length());
    const int end = std::clamp(start + std::max(length, 0), start, this->length());
    if (start == end || attributes.isEmpty())
        return;
    const std::size_t first = splitAt(start);
    const std::size_t last = splitAt(end);
    for (std::size_t i = first; i < last; ++i)
        m_ops[i].attributes = mergedAttributes(m_ops[i].attributes, attributes);
    mergeNeighbours();
}

void DeltaDocument::formatLine(int start, int length, const QJsonObject& attributes)
{
    if (attributes.isEmpty())
        return;
    const QString text = plainText();
    const int total = int(text.size());
    start = std::clamp(start, 0, total);
    const int end = std::clamp(start + std::max(length, 0), start, total);
    // Every line whose span [lineStart, its break] meets [start, end), or the line at `start`.
    std::vector<int> breaks;
    int lineStart = 0;
    for (int i = 0; i < total; ++i) {
        if (text.at(i) != QLatin1Char('\n'))
            continue;
        const bool touched
            = length > 0 ? (lineStart < end && i >= start) : (lineStart <= start && start <= i);
        if (touched)
            breaks.push_back(i);
        lineStart = i + 1;
        if (lineStart > end && lineStart > start)
            break;
    }
    for (int position : breaks) {
        const std::size_t at = splitAt(position);
        splitAt(position + 1);
        m_ops[at].attributes = mergedAttributes(m_ops[at].attributes, attributes);
    }
    mergeNeighbours();
}

bool deltaEquals(const QJsonArray& a, const QJsonArray& b)
{
    return a == b;
}

std::optional<QString> commonAlignment(const QJsonArray& ops)
{
    std::optional<QString> common;
    for (const QJsonValue& element : ops) {
        const QJsonObject op = element.toObject();
        const QJsonValue insert = op.value(kInsert);
        if (!insert.isString() || !insert.toString().contains(QLatin1Char('\n')))
            continue;
        const QJsonValue align = op.value(kAttributes).toObject().value(kAlignKey);
        const QString value = align.isString() ? align.toString() : QStringLiteral("left");
        if (!common)
            common = value;
        else if (*common != value)
            return std::nullopt;
    }
    return common ? common : QStringLiteral("left");
}

void alignWholeDocument(DeltaDocument& document, const QString& value)
{
    const int length = document.length();
    if (length <= 1)
        return;
    document.formatLine(0, length - 1, {{kAlignKey, value}});
}

DocumentController::DocumentController(DeltaDocument document, QObject* parent)
    : QObject(parent)
    , m_document(std::move(document))
{ }

void DocumentController::setDocument(DeltaDocument document)
{
    if (document == m_document)
        return;
    m_document = std::move(document);
    const int base = m_base;
    const int extent = m_extent;
    clampSelection();
    emit documentChanged();
    if (base != m_base || extent != m_extent)
        emit selectionChanged();
    emit changed();
}

void DocumentController::setSelection(int base, int extent)
{
    const int oldBase = m_base;
    const int oldExtent = m_extent;
    m_base = base;
    m_extent = extent;
    clampSelection();
    if (oldBase == m_base && oldExtent == m_extent)
        return;
    emit selectionChanged();
    emit changed();
}

void DocumentController::formatText(int start, int length, const QJsonObject& attributes)
{
    DeltaDocument next = m_document;
    next.formatText(start, length, attributes);
    setDocument(std::move(next));
}

void DocumentController::formatLine(int start, int length, const QJsonObject& attributes)
{
    DeltaDocument next = m_document;
    next.formatLine(start, length, attributes);
    setDocument(std::move(next));
}

void DocumentController::clampSelection()
{
    const int limit = std::max(0, m_document.length() - 1);
    m_base = std::clamp(m_base, 0, limit);
    m_extent = std::clamp(m_extent, 0, limit);
}

} // namespace richtext
