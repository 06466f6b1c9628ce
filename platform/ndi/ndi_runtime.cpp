#include "platform/ndi/ndi_runtime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutexLocker>
#include <dlfcn.h>
#include <utility>

namespace {

const QString kArrow = QStringLiteral(" \u2192 ");

// The loader's error of the last failed call, or a stand-in when it has none to give.
QString loaderError(const char* fallback)
{
    const char* error = dlerror();
    return QString::fromLocal8Bit(error ? error : fallback);
}

template<class Fn> bool resolve(void* handle, const char* name, Fn& out, QString& error)
{
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol) {
        error = loaderError(name);
        return false;
    }
    out = reinterpret_cast<Fn>(symbol);
    return true;
}

} // namespace

NdiLibrary::NdiLibrary(NdiLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr))
{ }

NdiLibrary& NdiLibrary::operator=(NdiLibrary&& other) noexcept
{
    if (this != &other) {
        if (m_handle)
            dlclose(m_handle);
        m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
}

NdiLibrary::~NdiLibrary()
{
    if (m_handle)
        dlclose(m_handle);
}

std::shared_ptr<const NdiBindings> NdiBindings::tryLoad()
{
    return NdiRuntimeLoader::shared().tryLoad();
}

QStringList NdiRuntimeLoader::defaultCandidates()
{
    const QString ownFolder
        = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
    return {
        QStringLiteral("/usr/local/lib/libndi.so.6"),
        QStringLiteral("/usr/local/lib/libndi.so"),
        QStringLiteral("/usr/lib/x86_64-linux-gnu/libndi.so.6"),
        QStringLiteral("/usr/lib/libndi.so.6"),
        QStringLiteral("/opt/ndi/lib/libndi.so.6"),
        ownFolder + QStringLiteral("/libndi.so.6"),
    };
}

NdiRuntimeLoader& NdiRuntimeLoader::shared()
{
    static NdiRuntimeLoader loader;
    return loader;
}

NdiRuntimeLoader::NdiRuntimeLoader(QStringList candidates)
    : m_candidates(std::move(candidates))
{ }

std::shared_ptr<const NdiBindings> NdiRuntimeLoader::tryLoad()
{
    QMutexLocker lock(&m_mutex);
    if (m_loaded)
        return m_loaded;
    for (const QString& candidate : m_candidates) {
        QString failure;
        if (auto bindings = open(candidate, failure)) {
            m_loaded = std::move(bindings);
            m_lastFailure.clear();
            return m_loaded;
        }
        m_lastFailure = candidate + kArrow + failure;
    }
    return nullptr;
}

QString NdiRuntimeLoader::lastFailure() const
{
    QMutexLocker lock(&m_mutex);
    return m_lastFailure;
}

std::shared_ptr<const NdiBindings> NdiRuntimeLoader::open(
    const QString& candidate, QString& failure) const
{
    // A relative name would be looked up through the working directory or the search path.
    if (!QDir::isAbsolutePath(candidate)) {
        failure = QStringLiteral("not an absolute path");
        return nullptr;
    }
    dlerror();
    void* handle = dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        failure = loaderError("the library could not be opened");
        return nullptr;
    }
    auto library = std::make_shared<const NdiLibrary>(handle);
    auto bindings = std::make_shared<NdiBindings>();
    const bool complete = resolve(handle, "NDIlib_initialize", bindings->initialize, failure)
        && resolve(handle, "NDIlib_destroy", bindings->destroy, failure)
        && resolve(handle, "NDIlib_send_create", bindings->sendCreate, failure)
        && resolve(handle, "NDIlib_send_destroy", bindings->sendDestroy, failure)
        && resolve(handle, "NDIlib_send_send_video_v2", bindings->sendVideo, failure)
        && resolve(handle, "NDIlib_send_send_video_async_v2", bindings->sendVideoAsync, failure);
    if (!complete)
        return nullptr;
    bindings->library = std::move(library);
    bindings->path = candidate;
    return bindings;
}
