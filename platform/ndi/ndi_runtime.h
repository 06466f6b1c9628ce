#pragma once

#include "platform/ndi/ndi_abi.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

// One opened shared library; closing it is the destructor's. Move-only, so exactly one owner
// closes it.
class NdiLibrary {
public:
    explicit NdiLibrary(void* handle) noexcept
        : m_handle(handle)
    { }
    NdiLibrary(NdiLibrary&& other) noexcept;
    NdiLibrary& operator=(NdiLibrary&& other) noexcept;
    NdiLibrary(const NdiLibrary&) = delete;
    NdiLibrary& operator=(const NdiLibrary&) = delete;
    ~NdiLibrary();

    void* handle() const noexcept { return m_handle; }

private:
    void* m_handle = nullptr;
};

// The runtime's six functions, resolved together from one library. Copies share the library,
// which stays mapped while any copy (or an instance made through one) is alive.
struct NdiBindings {
    std::shared_ptr<const NdiLibrary> library;
    QString path;
    ndi_abi::InitializeFn initialize = nullptr;
    ndi_abi::DestroyFn destroy = nullptr;
    ndi_abi::SendCreateFn sendCreate = nullptr;
    ndi_abi::SendDestroyFn sendDestroy = nullptr;
    ndi_abi::SendVideoFn sendVideo = nullptr;
    // Only looked up: a runtime without it is too old to use.
    ndi_abi::SendVideoFn sendVideoAsync = nullptr;

    // The process-wide loader's bindings (NdiRuntimeLoader::shared()).
    static std::shared_ptr<const NdiBindings> tryLoad();
};

// Finds the NDI runtime among a fixed list of absolute paths, tried in order, and keeps the
// first library that has all six functions for the rest of its life. Only absolute paths are
// ever opened: neither the working directory nor the loader's search path can put a library of
// somebody else's choosing in its place. Safe to use from several threads.
class NdiRuntimeLoader {
public:
    // Five places the runtime's installer or a packager puts it, then the program's own folder.
    static QStringList defaultCandidates();
    // The loader of the program, over the default candidates.
    static NdiRuntimeLoader& shared();

    explicit NdiRuntimeLoader(QStringList candidates = defaultCandidates());
    NdiRuntimeLoader(const NdiRuntimeLoader&) = delete;
    NdiRuntimeLoader& operator=(const NdiRuntimeLoader&) = delete;

    // The bindings, loaded on the first call that finds a usable candidate; none when no
    // candidate could be used. Never throws.
    std::shared_ptr<const NdiBindings> tryLoad();
    // "<candidate> → <the loader's error>" of the last candidate that failed; empty after a
    // success.
    QString lastFailure() const;
    const QStringList& candidates() const { return m_candidates; }

private:
    std::shared_ptr<const NdiBindings> open(const QString& candidate, QString& failure) const;

    const QStringList m_candidates;
    mutable QMutex m_mutex;
    std::shared_ptr<const NdiBindings> m_loaded;
    QString m_lastFailure;
};
