#pragma once

#include "platform/video/mpv_api.h"

#include <QString>
#include <QStringList>
#include <optional>

// The libmpv functions the NDI video feeder renders with, off screen and in software. The
// program links libmpv, so its table is the one the players use; a test hands in a table of
// its own.
class MpvSwBindings {
public:
    // The bindings over `api` (MpvApi::real() in the program). None when the table lacks the
    // functions the feeder cannot do without; `failure` then says so, after "libmpv symbols not
    // found in process: ".
    static std::optional<MpvSwBindings> tryLoad(const MpvApi* api, QString* failure = nullptr);

    explicit MpvSwBindings(const MpvApi& api)
        : m_api(&api)
    { }

    const MpvApi& api() const { return *m_api; }
    // Runs a libmpv command given as texts (passed as NUL-terminated UTF-8, freed after the
    // call); libmpv's result code.
    int commandArgs(mpv_handle* handle, const QStringList& arguments) const;

private:
    const MpvApi* m_api;
};
