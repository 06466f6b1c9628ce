#include "show_background_picker.h"

QCoro::Task<std::optional<PickedBackground>> showBackgroundPicker(QWidget*)
{
    co_return std::nullopt;
}
