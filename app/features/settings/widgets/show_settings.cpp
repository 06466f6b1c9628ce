#include "features/settings/widgets/show_settings.h"

#include "core/ui/dismissible_dialog.h"

DismissibleDialog* showSettings(QWidget* context, bool autoOpenBgColorPicker)
{
    // This version has no settings window yet, so there is no colour picker to open either.
    Q_UNUSED(autoOpenBgColorPicker);
    return DismissibleDialog::open(context,
        {.title = QStringLiteral("Settings"),
            .message = QStringLiteral("Settings are not available in this version yet.")});
}
