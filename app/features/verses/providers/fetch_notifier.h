#pragma once

#include "core/async/async.h"
#include "platform/state/notifier.h"

#include <QCoroSignal>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <exception>
#include <functional>
#include <optional>

// The state of a value fetched once: loading, then either the value or the failure.
template<class T> struct FetchState {
    bool loading = true;
    std::optional<T> value;
    std::optional<QString> error; // the failure's text
    std::exception_ptr exception;

    bool hasValue() const { return value.has_value(); }
    bool hasError() const { return exception != nullptr; }

    bool operator==(const FetchState&) const = default;
};

// Holds one fetch started when the holder is built. The result, a failure included, is kept
// for the holder's life: nothing fetches again until the holder is invalidated.
template<class T> class FetchNotifier : public Notifier<FetchState<T>> {
public:
    using Fetch = std::function<QCoro::Task<T>()>;

    FetchNotifier(Ref& ref, Fetch fetch)
        : Notifier<FetchState<T>>(ref)
    {
        launch(run(QPointer<NotifierBase>(this), std::move(fetch)));
    }

    // The value once it is there; rethrows the failure.
    QCoro::Task<T> result()
    {
        QPointer<NotifierBase> self(this);
        while (self && this->state().loading)
            co_await qCoro(self.data(), &NotifierBase::stateChanged);
        if (!self)
            throw std::runtime_error("the holder was disposed before its fetch finished");
        if (this->state().exception)
            std::rethrow_exception(this->state().exception);
        co_return *this->state().value;
    }

private:
    static QCoro::Task<void> run(QPointer<NotifierBase> self, Fetch fetch)
    {
        FetchState<T> done;
        done.loading = false;
        try {
            auto task = fetch();
            done.value = co_await std::move(task);
        } catch (const std::exception& e) {
            done.error = QString::fromUtf8(e.what());
            done.exception = std::current_exception();
        } catch (...) {
            done.error = QStringLiteral("unknown error");
            done.exception = std::current_exception();
        }
        if (auto* holder = static_cast<FetchNotifier*>(self.data()))
            holder->setState(std::move(done));
    }
};
