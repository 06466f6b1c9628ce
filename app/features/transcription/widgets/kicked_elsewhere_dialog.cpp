#include "features/transcription/widgets/kicked_elsewhere_dialog.h"

#include "core/ui/app_buttons.h"

#include <QPushButton>

DismissibleDialog* showKickedElsewhereDialog(QWidget* context)
{
    DismissibleDialog* dialog = DismissibleDialog::open(context,
        {.title = QStringLiteral("Session ended on another device"),
            .message = QStringLiteral(
                "Your Orlinde session was taken over by a Start on another device. This "
                "device's transcription has stopped. The elapsed time was deducted from your "
                "monthly minutes."),
            .closeLabel = QStringLiteral("OK")});
    if (dialog) {
        setButtonVariant(dialog->closeButton(), ButtonVariant::filled);
        dialog->closeButton()->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        dialog->closeButton()->setMinimumWidth(96);
    }
    return dialog;
}
