#include "mpv_sw_bindings.h"

#include "platform/video/mpv_owners.h"

std::optional<MpvSwBindings> MpvSwBindings::tryLoad(const MpvApi* api, QString* failure)
{
    if (api && api->create && api->initialize && api->renderContextCreate
        && api->renderContextRender)
        return MpvSwBindings(*api);
    if (failure)
        *failure = QStringLiteral(
            "libmpv symbols not found in process: the function table is incomplete");
    return std::nullopt;
}

int MpvSwBindings::commandArgs(mpv_handle* handle, const QStringList& arguments) const
{
    return mpvCommand(*m_api, handle, arguments);
}
