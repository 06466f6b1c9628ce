#pragma once

#include "core/ui/scrim_card.h"
#include "core/ui/unsaved_changes_alert.h"

#include <QPointer>
#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

// A dialog over a dimmed window that a click outside its card, Escape or its close button
// dismisses. It deletes itself once dismissed; `closed` tells whoever waits for it.
class DismissibleDialog : public ScrimCard {
    Q_OBJECT
public:
    struct Params {
        QString title = {};
        QString message = {};
        // Shown under the message, owned by the dialog once given.
        QWidget* content = nullptr;
        QString closeLabel = QStringLiteral("Close");
        int maxWidth = 480;
    };

    // Opens the dialog over the window of `context`; null when there is no context.
    static DismissibleDialog* open(QWidget* context, Params params);

    // Closes it (once): `closed` is emitted and the dialog is deleted on the next loop turn.
    void dismiss();
    // A click outside or Escape: dismisses at once, or, while the guard below reports unsaved
    // edits, asks whether to keep editing, discard them or save them.
    void requestDismiss();
    // Edits in the content that a click beside the card or Escape would throw away:
    // `hasChanges` tells whether there are any, `save` is the content's own Save.
    void guardUnsavedChanges(std::function<bool()> hasChanges, std::function<void()> save);
    UnsavedChangesAlert* unsavedQuestion() const { return m_unsavedQuestion; }
    bool isDismissed() const { return m_dismissed; }

    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }
    QPushButton* closeButton() const { return m_close; }
    // Puts an action of the caller's (Save, Add) beside the close button, which then reads as
    // the way out without it.
    void addAction(QPushButton* button);

signals:
    void closed();

protected:
    void restyle() override;

private:
    DismissibleDialog(QWidget* window, Params params);

    Params m_params;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_close = nullptr;
    QHBoxLayout* m_actions = nullptr;
    bool m_dismissed = false;
    std::function<bool()> m_hasChanges;
    std::function<void()> m_save;
    QPointer<UnsavedChangesAlert> m_unsavedQuestion;
};
