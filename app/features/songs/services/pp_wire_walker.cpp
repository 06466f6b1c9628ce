/*
 * Splits a buffer into wire-format fields and finds the text in them. readField() reads a tag and
 * its value with readVarint() and says where the next field starts; walkRange() and scanTopLevel()
 * loop on that until the range ends or a reader returns none. The wire type does not tell text
 * from a nested message, so walk() tries each non-empty payload as both, while scanTopLevel() only
 * collects one level.
 */
#include "pp_wire_walker.h"

#include <QDebug>
#include <QStringDecoder>
#include <array>

PpWireWalker::PpWireWalker(TextCallback onText, PayloadFilter wanted)
    : m_onText(std::move(onText))
    , m_wanted(std::move(wanted))
{ }

std::optional<PpWireWalker::VarintResult> PpWireWalker::readVarint(
    QByteArrayView bytes, qsizetype position, qsizetype end)
{
    quint64 value = 0;
    int shift = 0;
    while (position < end) {
        const quint8 byte = quint8(bytes[position++]);
        // Seven bits per byte, lowest first: 0xAC 0x02 is 44 + (2 << 7) = 300.
        value |= quint64(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return VarintResult {value, position};
        shift += 7;
        // A tenth byte (shift 63) is the last one allowed; if it still asks for more, the number
        // cannot fit 64 bits.
        if (shift > 63) {
            qDebug().noquote() << QStringLiteral("PpWireWalker: varint overflow at byte %1")
                                      .arg(QString::number(position));
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<PpWireWalker::Field> PpWireWalker::readField(
    QByteArrayView bytes, qsizetype position, qsizetype end)
{
    const std::optional<VarintResult> tag = readVarint(bytes, position, end);
    if (!tag)
        return std::nullopt;
    Field field;
    // The low three bits are the wire type, the rest the number: 0x7A is field 15, type 2.
    field.number = qint64(tag->value >> 3);
    qsizetype pos = tag->next;
    switch (tag->value & 7) {
    case 0: {
        const std::optional<VarintResult> value = readVarint(bytes, pos, end);
        if (!value)
            return std::nullopt;
        // The number itself is dropped; it was read only to find where the next field starts.
        field.next = value->next;
        return field;
    }
    case 1:
    case 5: {
        const qsizetype size = (tag->value & 7) == 1 ? 8 : 4;
        // Compared with what is left, so `pos` never moves past `end`.
        if (size > end - pos)
            return std::nullopt;
        field.next = pos + size;
        return field;
    }
    case 2: {
        const std::optional<VarintResult> length = readVarint(bytes, pos, end);
        if (!length)
            return std::nullopt;
        pos = length->next;
        // A length with the top bit set is negative to a signed reader; either way it ends the
        // range, and comparing with what is left never overflows.
        if (length->value >> 63 || length->value > quint64(end - pos))
            return std::nullopt;
        field.payload = bytes.sliced(pos, qsizetype(length->value));
        field.next = pos + qsizetype(length->value);
        return field;
    }
    default:
        return std::nullopt;
    }
}

void PpWireWalker::walk(QByteArrayView bytes) const
{
    walkRange(bytes, 0, bytes.size(), 0);
}

void PpWireWalker::walkRange(QByteArrayView bytes, qsizetype start, qsizetype end, int depth) const
{
    if (depth > kMaxDepth)
        return;
    qsizetype position = start;
    while (position < end) {
        const std::optional<Field> field = readField(bytes, position, end);
        if (!field)
            return;
        // Set before any `continue`. Each field takes at least its tag's byte, so the loop always
        // advances.
        position = field->next;
        if (!field->payload || field->payload->isEmpty())
            continue;
        // The callback gets an outer payload before those nested in it. An exception thrown by the
        // filter or the callback leaves the whole walk.
        if (m_onText && (!m_wanted || m_wanted(*field->payload))) {
            if (const std::optional<QString> text = tryDecodeText(*field->payload))
                m_onText(field->number, *text);
        }
        // The payload is a view into `bytes`, so the pointer difference is its offset in the same
        // buffer.
        const qsizetype payloadStart = field->payload->data() - bytes.data();
        walkRange(bytes, payloadStart, payloadStart + field->payload->size(), depth + 1);
    }
}

PpWireWalker::TopLevelFields PpWireWalker::scanTopLevel(QByteArrayView bytes)
{
    TopLevelFields fields;
    qsizetype position = 0;
    while (position < bytes.size()) {
        const std::optional<Field> field = readField(bytes, position, bytes.size());
        // Fields read before the malformed one are kept.
        if (!field)
            break;
        position = field->next;
        if (field->payload)
            fields[field->number].append(*field->payload);
    }
    return fields;
}

std::optional<QString> PpWireWalker::tryDecodeText(QByteArrayView payload)
{
    if (payload.isEmpty())
        return std::nullopt;
    static constexpr auto textLikeTable = [] {
        std::array<quint8, 256> table {};
        // Bytes from 128 up count as text because UTF-8 builds its multi-byte characters from
        // them.
        for (int b = 0; b < 256; ++b)
            table[size_t(b)] = (b == 9 || b == 10 || b == 13 || (b >= 32 && b <= 126) || b >= 128);
        return table;
    }();
    qsizetype textLike = 0;
    for (const char c : payload)
        textLike += textLikeTable[quint8(c)];
    // Tolerates a few control bytes: 2 in 20 give 0.9 and go on, 4 in 20 give 0.8 and are refused.
    if (double(textLike) / double(payload.size()) < 0.85)
        return std::nullopt;
    // Most payloads that fail are nested messages whose length bytes break UTF-8: found out
    // before a string is made for them.
    if (!payload.isValidUtf8())
        return std::nullopt;
    // Stateless, so a sequence cut off at the end counts as malformed too; a byte-order mark is
    // kept as a character, the text is passed on untrimmed.
    QStringDecoder decoder(QStringDecoder::Utf8,
        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(payload);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
