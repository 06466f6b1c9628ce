/*
 * Builds holders on first read, records which holder used which, and disposes them with their
 * dependents first. A read goes through obtain(), which runs the recipe of an idle element and
 * then links it to the reader; invalidations and state changes follow those links back. Rebuilding
 * for listeners and dropping unused auto-dispose holders are queued, and flush() does them from
 * the event loop. Disposed objects wait in graves, so code still on the stack can finish. The
 * phase of an element decides what a re-entrant call may do to it.
 */
#include "platform/state/provider_container.h"

#include "platform/state/notifier.h"
#include "platform/state/ref.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <algorithm>
#include <deque>
#include <unordered_map>
#include <vector>

namespace state_detail {

namespace {

// A build that keeps invalidating itself would otherwise loop forever; two repeats absorb the
// legitimate case of a side effect that happens only on the first build.
constexpr int kMaxBuildAttempts = 3;

// A successful build goes from idle through building to built, and disposal goes through disposing
// back to idle. A build that throws also passes through disposing to idle, so the next read tries
// again.
enum class Phase { idle, building, built, disposing };

// Kept on the dependency and pointing at its user. With onStateChange false the user is
// invalidated only when the dependency is disposed; with true also when the dependency's notifier
// replaces its state.
struct Edge {
    Element* dependent;
    bool onStateChange;
};

} // namespace

// The lasting record of one provider or one family key. Holders come and go inside it, while its
// recipe and listeners stay in place across invalidations.
struct Element {
    const ProviderBase* provider = nullptr; // the family for a family member
    bool familyMember = false;
    std::string name;
    BuildFn build;

    Phase phase = Phase::idle;
    std::unique_ptr<HolderBox> holder;
    std::unique_ptr<Ref> ref;
    std::vector<std::function<void()>> disposeHooks;
    // The reverse of dependents: an element listed here has an edge back to this one, and both
    // sides must be changed together.
    std::vector<Element*> dependencies;
    std::vector<Edge> dependents;
    std::vector<std::shared_ptr<ListenerRecord>> listeners;
    QMetaObject::Connection stateConnection;
    quint64 builtSerial = 0;
    bool invalidatedWhileBuilding = false;
    // Set while the element waits for flush() to rebuild it, so it is queued once and is not
    // forgotten meanwhile.
    bool rebuildPending = false;
    bool autoDispose = false;
    bool autoDisposeQueued = false;
    // Removes a family member from its family's table.
    std::function<void()> unlink;
};

// One subscription. The element's list owns it and ProviderSubscription has only a weak pointer,
// so a subscription may outlive the container.
struct ListenerRecord {
    ProviderContainer* container = nullptr;
    Element* element = nullptr;
    NotifyFn notify;
    QMetaObject::Connection contextConnection;
    // Cleared on removal, because notifyListeners() walks a copy of the list that can still
    // contain the removed record.
    bool active = true;

    ~ListenerRecord() { QObject::disconnect(contextConnection); }
};

} // namespace state_detail

using state_detail::Dependency;
using state_detail::Element;
using state_detail::HolderBox;
using state_detail::ListenerRecord;
using state_detail::Phase;

namespace {

ProviderContainer* g_globalContainer = nullptr;

template<class List, class T> void eraseValue(List& list, const T& value)
{
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

void eraseDependent(Element& dependency, const Element* dependent)
{
    auto& edges = dependency.dependents;
    edges.erase(std::remove_if(edges.begin(), edges.end(),
                    [dependent](const auto& edge) { return edge.dependent == dependent; }),
        edges.end());
}

bool hasActiveListeners(const Element& element)
{
    return std::any_of(element.listeners.begin(), element.listeners.end(),
        [](const auto& record) { return record->active; });
}

// Edges of either kind count as use. A read with Dependency::none leaves no edge and so does not
// keep a holder alive.
bool inUse(const Element& element)
{
    return hasActiveListeners(element) || !element.dependents.empty();
}

// A disposed holder's object and Ref, or a forgotten family member's record, kept until control
// returns to the event loop so that no call on the stack loses what it runs in or uses.
// Destroyed in that order: holder, Ref, record.
class Grave final : public QObject {
public:
    // Registers itself so that the container can destroy it early, if the container goes before
    // the event loop handles deleteLater().
    Grave(std::vector<Grave*>& registry, std::unique_ptr<HolderBox> holder,
        std::unique_ptr<Ref> ref, std::unique_ptr<Element> element = nullptr)
        : m_registry(&registry)
        , m_holder(std::move(holder))
        , m_ref(std::move(ref))
        , m_element(std::move(element))
    {
        registry.push_back(this);
    }

    ~Grave() override
    {
        if (m_registry)
            eraseValue(*m_registry, this);
        m_holder.reset();
        m_ref.reset();
        m_element.reset();
    }

    // The container goes first: it destroys the grave itself.
    void release() noexcept { m_registry = nullptr; }

private:
    std::vector<Grave*>* m_registry;
    std::unique_ptr<HolderBox> m_holder;
    std::unique_ptr<Ref> m_ref;
    std::unique_ptr<Element> m_element;
};

// Logs whatever fn throws and goes on, so one failing hook or listener neither stops the next one
// nor leaves a disposal half done.
template<class Fn> void runGuarded(const std::string& name, const char* what, Fn&& fn)
{
    try {
        fn();
    } catch (const std::exception& error) {
        qWarning().noquote() << "state:" << what << "of" << QString::fromStdString(name)
                             << "failed:" << error.what();
    } catch (...) {
        qWarning().noquote() << "state:" << what << "of" << QString::fromStdString(name)
                             << "failed";
    }
}

} // namespace

struct ProviderContainer::Private {
    explicit Private(ProviderContainer& owner)
        : q(owner)
    { }

    ProviderContainer& q;
    // Each record has its own allocation, so the raw Element pointers in edges, queues and lambdas
    // stay valid when this vector grows.
    std::vector<std::unique_ptr<Element>> elements;
    std::unordered_map<const ProviderBase*, Element*> plain;
    std::unordered_map<const ProviderBase*, std::unique_ptr<state_detail::FamilyTableBase>>
        families;
    // The elements whose recipes are running now, outermost first.
    std::vector<Element*> buildStack;
    std::vector<Element*> pendingRebuilds;
    std::deque<Element*> pendingAutoDisposals;
    std::vector<Grave*> graves; // oldest first
    QThread* owner = QThread::currentThread();
    // Receives queued rebuilds and notifier signals; destroying it first cancels both.
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
    quint64 buildSerial = 0;
    bool flushScheduled = false;
    bool tearingDown = false;

    void assertOwningThread(const char* where) const
    {
        Q_ASSERT_X(QThread::currentThread() == owner, where,
            "a container is used only on the thread that created it");
        Q_UNUSED(where);
    }

    // Starts at the repeated element and leaves out the readers that led to it: with a, b and c
    // being built, reading b again gives "b -> c -> b".
    std::string cyclePath(const Element& repeated) const
    {
        std::string path;
        auto it = std::find(buildStack.begin(), buildStack.end(), &repeated);
        for (; it != buildStack.end(); ++it)
            path += (*it)->name + " -> ";
        return path + repeated.name;
    }

    // Runs the recipe once. Reads inside it come back through obtain() and can nest further
    // builds. The holder is stored in the element only after the recipe has returned.
    void build(Element& element)
    {
        element.phase = Phase::building;
        element.invalidatedWhileBuilding = false;
        element.ref.reset(new Ref(q, element));
        buildStack.push_back(&element);
        std::unique_ptr<HolderBox> holder;
        try {
            holder = element.build(*element.ref);
            if (!holder)
                throw ProviderException(element.name + " was built without an object");
        } catch (...) {
            buildStack.pop_back();
            abandon(element);
            throw;
        }
        buildStack.pop_back();
        element.holder = std::move(holder);
        element.phase = Phase::built;
        // A holder first built by another's recipe finishes before it: if A's recipe reads B, B
        // gets 1 and A gets 2. The destructor sorts by this number.
        element.builtSerial = ++buildSerial;
        // Connected only now, so a notifier that sets its first state while it is being built
        // reports nothing.
        if (NotifierBase* notifier = element.holder->notifier()) {
            element.stateConnection = QObject::connect(notifier, &NotifierBase::stateChanged,
                context.get(), [this, &element] { stateChanged(element); });
        }
        // Only read, never listened to or watched: it goes on the next turn.
        scheduleAutoDisposal(element);
    }

    // Returns with a current holder or throws. An invalidation during the recipe only sets a flag,
    // so the finished holder is already stale and is disposed. An element flagged in attempts 1
    // and 2 but not in 3 succeeds; one flagged in all three throws.
    void buildWithRetries(Element& element)
    {
        for (int attempt = 1;; ++attempt) {
            build(element);
            if (!element.invalidatedWhileBuilding)
                return;
            dispose(element);
            if (attempt == state_detail::kMaxBuildAttempts) {
                throw ProviderException(
                    element.name + " was invalidated during each of its builds");
            }
        }
    }

    HolderBox& obtain(Element& element, Element* dependent, Dependency dependency)
    {
        switch (element.phase) {
        case Phase::building:
            throw ProviderCycleException("provider cycle: " + cyclePath(element));
        case Phase::disposing:
            // Its own and its dependents' dispose hooks may still use it; nothing may start
            // depending on it any more.
            if (dependency != Dependency::none || !element.holder)
                throw ProviderException(element.name + " was read while being disposed");
            return *element.holder;
        case Phase::idle:
            // Because nothing new is built during teardown, the destructor's loop over built
            // holders comes to an end.
            if (tearingDown)
                throw ProviderException(
                    element.name + " was read while its container was being disposed");
            buildWithRetries(element);
            break;
        case Phase::built:
            break;
        }
        // Linked only after the build has succeeded, so a recipe that throws leaves no edge
        // behind.
        if (dependent && dependency != Dependency::none)
            addDependency(*dependent, element, dependency == Dependency::state);
        return *element.holder;
    }

    void addDependency(Element& dependent, Element& dependency, bool onStateChange)
    {
        if (&dependent == &dependency)
            return;
        // A reader that is idle or being disposed has no later disposal that would remove the edge
        // again.
        if (dependent.phase != Phase::building && dependent.phase != Phase::built)
            return;
        // A repeated read reuses the edge and can only strengthen it: false then true gives true,
        // and true then false stays true.
        for (auto& edge : dependency.dependents) {
            if (edge.dependent == &dependent) {
                edge.onStateChange = edge.onStateChange || onStateChange;
                return;
            }
        }
        dependency.dependents.push_back({&dependent, onStateChange});
        dependent.dependencies.push_back(&dependency);
    }

    // A built holder is disposed at once, and a running build is marked so that buildWithRetries()
    // repeats it. Ignoring the disposing phase also stops the recursion when a hook invalidates
    // the element that is going down.
    void invalidate(Element& element)
    {
        switch (element.phase) {
        case Phase::built:
            dispose(element);
            break;
        case Phase::building:
            element.invalidatedWhileBuilding = true;
            break;
        case Phase::idle:
        case Phase::disposing:
            break;
        }
    }

    void runDisposeHooks(Element& element)
    {
        // Each batch is moved out before it runs, so a hook can register another without changing
        // the vector being walked; the outer loop then picks that one up.
        while (!element.disposeHooks.empty()) {
            auto hooks = std::move(element.disposeHooks);
            element.disposeHooks.clear();
            for (auto& hook : hooks)
                runGuarded(element.name, "a dispose hook", hook);
        }
    }

    void detachFromDependencies(Element& element)
    {
        // This element may have been the last user of a dependency, so each is offered for
        // auto-disposal. That only queues it; autoDispose() checks its use later.
        const auto dependencies = std::move(element.dependencies);
        element.dependencies.clear();
        for (Element* dependency : dependencies) {
            eraseDependent(*dependency, &element);
            scheduleAutoDisposal(*dependency);
        }
    }

    // Detaches the holder object and its Ref from the element. While the container lives they
    // are destroyed when control returns to the event loop; while it is being destroyed, now.
    void bury(Element& element)
    {
        std::unique_ptr<HolderBox> holder = std::move(element.holder);
        std::unique_ptr<Ref> ref = std::move(element.ref);
        if (ref)
            ref->detach();
        if (tearingDown) {
            // The holder goes before its Ref, since its destructor may still use the Ref.
            holder.reset();
            ref.reset();
        } else if (holder || ref) {
            (new Grave(graves, std::move(holder), std::move(ref)))->deleteLater();
        }
    }

    // The order matters: dependents, then hooks, then edges, then the object, so that hooks can
    // still reach this holder and what it depends on. The record itself remains and becomes idle.
    void dispose(Element& element)
    {
        element.phase = Phase::disposing;
        // A hook that still replaces the notifier's state therefore reaches no watcher or listener
        // through this element.
        QObject::disconnect(element.stateConnection);
        // Dependents go first, newest first: their hooks may still use this holder.
        while (!element.dependents.empty()) {
            // The edge is removed on both sides before the dependent is invalidated. The loop thus
            // ends even if the dependent is still building and only gets marked, and the
            // dependent's own disposal does not come back here.
            Element& dependent = *element.dependents.back().dependent;
            element.dependents.pop_back();
            eraseValue(dependent.dependencies, &element);
            invalidate(dependent);
        }
        runDisposeHooks(element);
        detachFromDependencies(element);
        bury(element);
        element.phase = Phase::idle;
        if (tearingDown)
            return;
        // The rebuild waits for flush(), so several invalidations before it lead to one
        // notification.
        if (hasActiveListeners(element)) {
            if (!element.rebuildPending) {
                element.rebuildPending = true;
                pendingRebuilds.push_back(&element);
                scheduleFlush();
            }
        } else if (element.familyMember) {
            // An auto-dispose family forgets an unused key.
            scheduleAutoDisposal(element);
        }
    }

    void scheduleAutoDisposal(Element& element)
    {
        if (!element.autoDispose || element.autoDisposeQueued || tearingDown)
            return;
        element.autoDisposeQueued = true;
        pendingAutoDisposals.push_back(&element);
        scheduleFlush();
    }

    // Use is checked here and not when queuing, so an element that has found a new user in between
    // is kept.
    void autoDispose(Element& element)
    {
        if (inUse(element) || element.rebuildPending)
            return;
        if (element.phase == Phase::built)
            dispose(element);
        // The hooks run by dispose() may have added a listener, so use is checked again before the
        // record goes.
        if (element.familyMember && element.phase == Phase::idle && !inUse(element)
            && !element.rebuildPending)
            forget(element);
    }

    // Removes an idle, unused family member altogether; the next read of its key starts afresh.
    void forget(Element& element)
    {
        // dispose() queues an unused family member again. Without this the queue would keep a
        // pointer to a record that its grave destroys.
        if (element.autoDisposeQueued)
            eraseValue(pendingAutoDisposals, &element);
        if (element.unlink)
            element.unlink();
        auto it = std::find_if(elements.begin(), elements.end(),
            [&element](const auto& owned) { return owned.get() == &element; });
        if (it == elements.end())
            return;
        std::unique_ptr<Element> record = std::move(*it);
        elements.erase(it);
        (new Grave(graves, nullptr, nullptr, std::move(record)))->deleteLater();
    }

    // A build that threw: whatever it had set up is released and it is as if never read.
    void abandon(Element& element)
    {
        // In this phase and without a holder, a hook that reads this element gets an exception and
        // does not start a new build.
        element.phase = Phase::disposing;
        runDisposeHooks(element);
        while (!element.dependents.empty()) {
            Element& dependent = *element.dependents.back().dependent;
            element.dependents.pop_back();
            eraseValue(dependent.dependencies, &element);
        }
        detachFromDependencies(element);
        bury(element);
        element.phase = Phase::idle;
    }

    void stateChanged(Element& element)
    {
        if (element.phase != Phase::built)
            return;
        // Holders derived from this state are dropped before listeners run, so a listener that
        // reads one gets it rebuilt from the new state.
        std::vector<Element*> watchers;
        // Collected first, because invalidating a watcher changes the dependents list.
        for (const auto& edge : element.dependents) {
            if (edge.onStateChange)
                watchers.push_back(edge.dependent);
        }
        for (Element* watcher : watchers) {
            // Dropping an earlier watcher can take this one along: if the second watcher also
            // depends on the first, it is already disposed and its edge is gone.
            const bool stillWatching
                = std::any_of(element.dependents.begin(), element.dependents.end(),
                    [watcher](const auto& edge) { return edge.dependent == watcher; });
            if (stillWatching)
                invalidate(*watcher);
        }
        notifyListeners(element, false);
    }

    // The flag tells a callback what happened: true after flush() has provided a new holder, false
    // when the same notifier has a new state. The copied list also keeps a record alive while its
    // callback runs.
    void notifyListeners(Element& element, bool rebuilt)
    {
        const auto listeners = element.listeners; // callbacks may subscribe or unsubscribe
        for (const auto& record : listeners) {
            if (record->active)
                runGuarded(element.name, "a listener", [&] { record->notify(rebuilt); });
        }
    }

    void scheduleFlush()
    {
        if (flushScheduled)
            return;
        flushScheduled = true;
        QMetaObject::invokeMethod(
            context.get(), [this] { flush(); }, Qt::QueuedConnection);
    }

    // Rebuilds the invalidated holders that someone listens to and tells the listeners, then
    // disposes the auto-dispose holders nobody uses any more.
    void flush()
    {
        // Cleared first, so a rebuild queued by the recipes and callbacks below schedules another
        // flush.
        flushScheduled = false;
        const auto pending = std::move(pendingRebuilds);
        pendingRebuilds.clear();
        for (Element* element : pending) {
            element->rebuildPending = false;
            if (!hasActiveListeners(*element))
                continue;
            try {
                // Builds only if no read has done so since the disposal; the listeners are told in
                // either case.
                obtain(*element, nullptr, Dependency::none);
            } catch (const std::exception& error) {
                qWarning().noquote() << "state: rebuilding" << QString::fromStdString(element->name)
                                     << "for its listeners failed:" << error.what();
                continue;
            }
            notifyListeners(*element, true);
        }
        // Taken one at a time from the front, because a disposal can queue more. If only A uses B
        // and both are auto-dispose, dropping A queues B, and B goes in this same loop.
        while (!pendingAutoDisposals.empty()) {
            Element* element = pendingAutoDisposals.front();
            pendingAutoDisposals.pop_front();
            element->autoDisposeQueued = false;
            autoDispose(*element);
        }
    }

    // The caller must hold a shared pointer to the record, since the erase below may release the
    // list's last reference to it.
    void removeListener(ListenerRecord& record)
    {
        record.active = false;
        QObject::disconnect(record.contextConnection);
        Element& element = *record.element;
        auto& listeners = element.listeners;
        listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                            [&record](const auto& r) { return r.get() == &record; }),
            listeners.end());
        scheduleAutoDisposal(element);
    }
};

ProviderContainer::ProviderContainer()
    : m_d(std::make_unique<Private>(*this))
{ }

ProviderContainer::~ProviderContainer()
{
    if (g_globalContainer == this)
        g_globalContainer = nullptr;
    // From here on reads of idle holders throw, no rebuild or auto-disposal is queued, and bury()
    // destroys objects at once.
    m_d->tearingDown = true;
    m_d->context.reset();
    // Holders disposed earlier go first: they may still use holders that are alive.
    while (!m_d->graves.empty()) {
        Grave* grave = m_d->graves.front();
        m_d->graves.erase(m_d->graves.begin());
        grave->release();
        delete grave;
    }
    // Newest first; dispose() takes each one's dependents before it in any case.
    for (;;) {
        std::vector<Element*> built;
        for (const auto& element : m_d->elements) {
            if (element->phase == Phase::built)
                built.push_back(element.get());
        }
        if (built.empty())
            break;
        std::sort(built.begin(), built.end(),
            [](const Element* a, const Element* b) { return a->builtSerial > b->builtSerial; });
        for (Element* element : built) {
            // An older holder can depend on a newer one through a read made after its build, and
            // has then already been disposed with it.
            if (element->phase == Phase::built)
                m_d->dispose(*element);
        }
    }
    // Listeners are not told about the teardown; a subscription still held elsewhere simply
    // becomes inactive.
    for (const auto& element : m_d->elements) {
        for (const auto& record : element->listeners) {
            record->active = false;
            QObject::disconnect(record->contextConnection);
        }
        element->listeners.clear();
    }
}

// Does not take ownership. The destructor clears the pointer if the container is still the global
// one.
void ProviderContainer::setGlobal(ProviderContainer* container) noexcept
{
    g_globalContainer = container;
}

ProviderContainer* ProviderContainer::global() noexcept
{
    return g_globalContainer;
}

Element* ProviderContainer::findPlain(const ProviderBase& provider) const
{
    auto it = m_d->plain.find(&provider);
    return it == m_d->plain.end() ? nullptr : it->second;
}

state_detail::FamilyTableBase* ProviderContainer::findFamily(const ProviderBase& family) const
{
    auto it = m_d->families.find(&family);
    return it == m_d->families.end() ? nullptr : it->second.get();
}

state_detail::FamilyTableBase& ProviderContainer::addFamily(
    const ProviderBase& family, std::unique_ptr<state_detail::FamilyTableBase> table)
{
    auto& slot = m_d->families[&family];
    slot = std::move(table);
    return *slot;
}

// Makes the record only; the recipe runs at the first obtain(). The provider's address is stored
// as its identity, so the provider must stay in place while the container uses it.
Element& ProviderContainer::createElement(
    const ProviderBase& provider, bool familyMember, std::string name, state_detail::BuildFn build)
{
    auto element = std::make_unique<Element>();
    element->provider = &provider;
    element->familyMember = familyMember;
    element->name = std::move(name);
    element->build = std::move(build);
    element->autoDispose = provider.autoDisposes();
    Element& result = *element;
    m_d->elements.push_back(std::move(element));
    if (!familyMember)
        m_d->plain.emplace(&provider, &result);
    return result;
}

void ProviderContainer::setUnlink(Element& element, std::function<void()> unlink)
{
    element.unlink = std::move(unlink);
}

void ProviderContainer::runLateDisposeHook(
    const std::string& name, const std::function<void()>& hook)
{
    runGuarded(name, "a dispose hook", hook);
}

// Invalidating makes the next build use the new recipe, and active listeners cause that build
// without a read.
void ProviderContainer::setBuild(Element& element, state_detail::BuildFn build)
{
    m_d->assertOwningThread("ProviderContainer::overrideWith");
    element.build = std::move(build);
    m_d->invalidate(element);
}

HolderBox& ProviderContainer::obtain(Element& element, Element* dependent, Dependency dependency)
{
    m_d->assertOwningThread("ProviderContainer::read");
    return m_d->obtain(element, dependent, dependency);
}

// Never builds. The result is null while the element is idle or building, and is still the holder
// while its dispose hooks run.
HolderBox* ProviderContainer::peek(const Element& element) const noexcept
{
    return element.holder.get();
}

bool ProviderContainer::isBuilt(const Element& element) noexcept
{
    return element.phase == Phase::built;
}

const std::string& ProviderContainer::elementName(const Element& element) noexcept
{
    return element.name;
}

void ProviderContainer::assertOwningThread(const char* where) const
{
    m_d->assertOwningThread(where);
}

void ProviderContainer::invalidateElement(Element& element)
{
    m_d->invalidate(element);
}

void ProviderContainer::invalidateFamily(const ProviderBase& family)
{
    m_d->assertOwningThread("ProviderContainer::invalidate");
    // Collected first, because hooks run by an invalidation may create elements and so change the
    // vector.
    std::vector<Element*> members;
    for (const auto& element : m_d->elements) {
        if (element->familyMember && element->provider == &family)
            members.push_back(element.get());
    }
    for (Element* member : members)
        m_d->invalidate(*member);
}

void ProviderContainer::addDisposeHook(Element& element, std::function<void()> hook)
{
    // A hook registered by a dispose hook still runs in the same disposal.
    element.disposeHooks.push_back(std::move(hook));
}

// Adds the record without building the element. With a null context the subscription ends only
// through close() or with the container.
ProviderSubscription ProviderContainer::addListener(
    Element& element, QObject* context, state_detail::NotifyFn notify)
{
    auto record = std::make_shared<ListenerRecord>();
    record->container = this;
    record->element = &element;
    record->notify = std::move(notify);
    if (context) {
        // Weak, so the connection neither keeps a removed record alive nor leads to a container
        // that is gone.
        std::weak_ptr<ListenerRecord> weak = record;
        record->contextConnection = QObject::connect(context, &QObject::destroyed, [weak] {
            if (auto alive = weak.lock())
                alive->container->m_d->removeListener(*alive);
        });
    }
    element.listeners.push_back(record);
    return ProviderSubscription(record);
}

// Ends the subscription held so far before taking over the other, which is left with nothing to
// close.
ProviderSubscription& ProviderSubscription::operator=(ProviderSubscription&& other) noexcept
{
    if (this != &other) {
        close();
        m_record = std::move(other.m_record);
    }
    return *this;
}

ProviderSubscription::~ProviderSubscription()
{
    close();
}

// Does nothing once the record is gone, so repeated calls and a call after the container's
// destruction are fine.
void ProviderSubscription::close() noexcept
{
    if (auto record = m_record.lock())
        record->container->m_d->removeListener(*record);
    m_record.reset();
}

bool ProviderSubscription::isActive() const noexcept
{
    auto record = m_record.lock();
    return record && record->active;
}
