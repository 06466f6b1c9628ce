#include "channel_messenger.h"

#include "cast_frame.h"
#include "channel_errors.h"

#include <QCoreApplication>
#include <QMetaType>
#include <QPointer>
#include <QStringList>
#include <coroutine>
#include <stdexcept>

namespace {

// Resumes the awaiting coroutine from the event loop, so a handler never runs inside the
// stack of the code that invoked it.
struct NextEventLoopPass {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) const
    {
        auto* app = QCoreApplication::instance();
        if (!app)
            throw std::logic_error("method channels need a running QCoreApplication");
        // The application object, not the messenger, carries the hop: a messenger deleted
        // meanwhile must still let the caller resume and learn that nobody answers.
        QMetaObject::invokeMethod(
            app, [awaiting] { awaiting.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept { }
};

// Bytes in a buffer of their own are shared: nobody can change them without copying them
// first, so the receiver holds them as surely as a copy, and a frame of several megabytes is
// not copied into fresh memory on every call. A raw-data array over the sender's buffer is
// copied.
QByteArray ownedBytes(QByteArray bytes)
{
    if (bytes.data_ptr().isMutable())
        return bytes;
    return QByteArray(bytes.constData(), bytes.size());
}

// Deep copy, so the receiver owns every byte even when the sender handed over a raw-data
// array over its own buffer; and the one place that keeps other types off the channel.
QVariant channelValueCopy(const QVariant& value, const QString& channel, const QString& method)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return {};
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return value;
    case QMetaType::QString: {
        const QString text = value.toString();
        return QString(text.constData(), text.size());
    }
    case QMetaType::QByteArray:
        return ownedBytes(value.toByteArray());
    case QMetaType::QStringList: {
        QStringList copy;
        for (const QString& text : value.toStringList())
            copy.append(QString(text.constData(), text.size()));
        return copy;
    }
    case QMetaType::QVariantList: {
        const QVariantList items = value.toList();
        QVariantList copy;
        copy.reserve(items.size());
        for (const QVariant& item : items)
            copy.append(channelValueCopy(item, channel, method));
        return copy;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap entries = value.toMap();
        QVariantMap copy;
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            copy.insert(QString(it.key().constData(), it.key().size()),
                channelValueCopy(it.value(), channel, method));
        return copy;
    }
    case QMetaType::QVariantHash: {
        const QVariantHash entries = value.toHash();
        QVariantMap copy;
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            copy.insert(QString(it.key().constData(), it.key().size()),
                channelValueCopy(it.value(), channel, method));
        return copy;
    }
    default:
        if (value.metaType() == QMetaType::fromType<CastFrame>()) {
            CastFrame frame = value.value<CastFrame>();
            if (frame.isNull())
                return QVariant::fromValue(frame);
            const QString id = frame.displayId();
            const int width = frame.width();
            const int height = frame.height();
            const CastFrameOrder order = frame.order();
            const std::optional<CastFrame::Change> change = frame.change();
            // The same parts as a whole frame: whole again.
            return QVariant::fromValue(*CastFrame::make(QString(id.constData(), id.size()),
                ownedBytes(frame.takeBytes()), width, height, order, change));
        }
        throw std::invalid_argument(QStringLiteral("%1 on channel %2: a value of type %3 "
                                                   "cannot cross a method channel")
                                        .arg(method, channel, QString::fromLatin1(value.typeName()))
                                        .toStdString());
    }
}

} // namespace

ChannelMessenger::ChannelMessenger(QObject* parent)
    : QObject(parent)
{ }

ChannelMessenger::~ChannelMessenger() = default;

void ChannelMessenger::setHandler(
    const QString& channel, ChannelSide side, MethodCallHandler handler)
{
    auto& handlers = side == ChannelSide::host ? m_hostHandlers : m_appHandlers;
    if (handler)
        handlers.insert(channel, std::move(handler));
    else
        handlers.remove(channel);
}

bool ChannelMessenger::hasHandler(const QString& channel, ChannelSide side) const
{
    return static_cast<bool>(handlerFor(channel, side));
}

MethodCallHandler ChannelMessenger::handlerFor(const QString& channel, ChannelSide side) const
{
    const auto& handlers = side == ChannelSide::host ? m_hostHandlers : m_appHandlers;
    return handlers.value(channel);
}

QCoro::Task<QVariant> ChannelMessenger::send(QString channel, ChannelSide receiver, MethodCall call)
{
    const QString method = call.method;
    call.arguments = channelValueCopy(call.arguments, channel, method);

    QPointer<ChannelMessenger> self(this);
    const NextEventLoopPass hop;
    co_await hop;
    if (!self)
        throw MissingPluginException(channel, method);

    // Held in this frame for the whole call: the handler may be replaced while it runs.
    const MethodCallHandler handler = self->handlerFor(channel, receiver);
    if (!handler)
        throw MissingPluginException(channel, method);

    QVariant result;
    try {
        result = co_await handler(std::move(call));
    } catch (const MethodNotImplemented&) {
        throw MissingPluginException(channel, method);
    }
    co_return channelValueCopy(result, channel, method);
}
