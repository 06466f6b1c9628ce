#pragma once

// Notifiers: state holders that keep one immutable state record and replace it as a whole.
//
//   class VersesController : public Notifier<VersesState> {
//   public:
//       explicit VersesController(Ref& ref) : Notifier(ref, VersesState{}) { }
//       void selectVerse(int verse) { setState(state().copyWith({.selectedVerse = verse})); }
//   };
//   inline const NotifierProvider<VersesController> versesControllerProvider{
//       "versesControllerProvider", [](Ref& ref) { return std::make_unique<VersesController>(ref);
//       }};
//
// Widgets connect to stateChanged() (or use ProviderContainer::listen, which survives rebuilds)
// and refresh from state().

#include "platform/state/provider.h"

#include <QObject>
#include <concepts>

class NotifierBase : public QObject {
    Q_OBJECT
public:
    ~NotifierBase() override;

    // The reference the container handed to the recipe; it lives exactly as long as this holder.
    // Throws ProviderException when the notifier was made without one.
    Ref& ref() const;
    bool hasRef() const noexcept { return m_ref != nullptr; }

signals:
    // Emitted once per replaced state record, after the new record is in place.
    void stateChanged();

protected:
    explicit NotifierBase(Ref* ref = nullptr);

    // Debug builds stop when a state is replaced from a thread other than the notifier's own.
    void assertOwningThread() const;

private:
    Ref* m_ref;
};

template<class State> class Notifier : public NotifierBase {
public:
    using StateType = State;

    const State& state() const noexcept { return m_state; }

protected:
    explicit Notifier(State initial = State())
        : m_state(std::move(initial))
    { }
    explicit Notifier(Ref& ref, State initial = State())
        : NotifierBase(&ref)
        , m_state(std::move(initial))
    { }

    // Replaces the record and emits stateChanged() once. A record equal to the current one
    // (operator==) changes nothing and emits nothing, so listeners never refresh for no reason;
    // a State without operator== emits on every call. Holders that watch this state are
    // disposed before it returns, possibly the caller's own: their objects stay alive until
    // control returns to the event loop (see ProviderContainer), so the caller may go on.
    void setState(State next)
    {
#ifndef QT_NO_DEBUG
        assertOwningThread();
#endif
        if constexpr (std::equality_comparable<State>) {
            if (next == m_state)
                return;
        }
        m_state = std::move(next);
        emit stateChanged();
    }

private:
    State m_state;
};

// Notifiers are always held as objects.
template<std::derived_from<NotifierBase> N> using NotifierProvider = ObjectProvider<N>;

template<std::derived_from<NotifierBase> N, class Key>
using NotifierFamilyProvider = ObjectFamilyProvider<N, Key>;
