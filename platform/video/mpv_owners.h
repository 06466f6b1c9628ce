#pragma once

#include "mpv_api.h"

#include <QStringList>

// Owns one mpv_handle and destroys it with mpv_terminate_destroy. Like every libmpv call, the
// destruction belongs on the player worker; free a render context made on the handle first.
class MpvHandle {
public:
    MpvHandle() = default;
    MpvHandle(const MpvApi& api, mpv_handle* handle)
        : m_api(&api)
        , m_handle(handle)
    { }
    MpvHandle(MpvHandle&& other) noexcept
        : m_api(other.m_api)
        , m_handle(std::exchange(other.m_handle, nullptr))
    { }
    MpvHandle& operator=(MpvHandle&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_api = other.m_api;
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    MpvHandle(const MpvHandle&) = delete;
    MpvHandle& operator=(const MpvHandle&) = delete;
    ~MpvHandle() { reset(); }

    mpv_handle* get() const { return m_handle; }
    const MpvApi* api() const { return m_api; }
    explicit operator bool() const { return m_handle != nullptr; }

    void reset()
    {
        if (m_handle)
            m_api->terminateDestroy(std::exchange(m_handle, nullptr));
    }

private:
    const MpvApi* m_api = nullptr;
    mpv_handle* m_handle = nullptr;
};

// Owns one mpv_render_context and frees it with mpv_render_context_free, which must happen
// before the handle it was made on is destroyed.
class MpvRenderContext {
public:
    MpvRenderContext() = default;
    MpvRenderContext(const MpvApi& api, mpv_render_context* context)
        : m_api(&api)
        , m_context(context)
    { }
    MpvRenderContext(MpvRenderContext&& other) noexcept
        : m_api(other.m_api)
        , m_context(std::exchange(other.m_context, nullptr))
    { }
    MpvRenderContext& operator=(MpvRenderContext&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_api = other.m_api;
            m_context = std::exchange(other.m_context, nullptr);
        }
        return *this;
    }
    MpvRenderContext(const MpvRenderContext&) = delete;
    MpvRenderContext& operator=(const MpvRenderContext&) = delete;
    ~MpvRenderContext() { reset(); }

    mpv_render_context* get() const { return m_context; }
    explicit operator bool() const { return m_context != nullptr; }

    void reset()
    {
        if (m_context)
            m_api->renderContextFree(std::exchange(m_context, nullptr));
    }

private:
    const MpvApi* m_api = nullptr;
    mpv_render_context* m_context = nullptr;
};

// Runs one libmpv command given as texts; libmpv's result code is returned for callers that
// care (most do not).
int mpvCommand(const MpvApi& api, mpv_handle* handle, const QStringList& arguments);
