#pragma once

#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

// Reads Protocol Buffers wire format without a schema, as ProPresenter files need: by field
// numbers and wire types only. Malformed input never throws: a truncated or overlong varint, a
// length past the end of its range, or a group or unknown wire type ends the range being read
// (the enclosing one goes on). Payloads are views into the caller's buffer, which must outlive
// them.
class PpWireWalker {
public:
    using TextCallback = std::function<void(qint64 fieldNumber, const QString& text)>;
    // Whether a payload is wanted as text at all, asked before it is decoded: a reader that
    // wants few of them is spared decoding every large payload at every level it is nested in.
    using PayloadFilter = std::function<bool(QByteArrayView payload)>;
    // Length-delimited payloads of one message level, per field number, in the order met.
    using TopLevelFields = QHash<qint64, QList<QByteArrayView>>;

    // Messages nested deeper than this are not read.
    static constexpr int kMaxDepth = 20;

    explicit PpWireWalker(TextCallback onText, PayloadFilter wanted = {});

    // Walks the whole buffer as one message: every non-empty length-delimited payload that reads
    // as text goes to the callback, and every one is walked again as a nested message.
    void walk(QByteArrayView bytes) const;

    // The length-delimited payloads of the buffer's own level (empty ones included); no
    // nesting, no callback.
    static TopLevelFields scanTopLevel(QByteArrayView bytes);

private:
    struct VarintResult {
        quint64 value = 0;
        qsizetype next = 0;
    };

    static std::optional<VarintResult> readVarint(
        QByteArrayView bytes, qsizetype position, qsizetype end);
    void walkRange(QByteArrayView bytes, qsizetype start, qsizetype end, int depth) const;
    static std::optional<QString> tryDecodeText(QByteArrayView payload);

    // One field of a range: its payload for wire type 2, nothing for the others; none ends the
    // range.
    struct Field {
        qint64 number = 0;
        std::optional<QByteArrayView> payload;
        qsizetype next = 0;
    };
    static std::optional<Field> readField(QByteArrayView bytes, qsizetype position, qsizetype end);

    TextCallback m_onText;
    PayloadFilter m_wanted;
};
