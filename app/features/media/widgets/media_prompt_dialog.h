#pragma once

#include "core/ui/scrim_card.h"
#include "core/ui/unsaved_changes_alert.h"

#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

// The small dialogs of the media library: a question with Cancel and a confirming button, or a
// one-line text prompt. Modal over its window; a click outside or Escape counts as Cancel (with
// a changed text in the field, after asking). The
// answer goes to `onDone` once: the field's text (or "" for a confirmation), or none.
class MediaPromptDialog : public ScrimCard {
    Q_OBJECT
public:
    struct Params {
        QString title;
        QString message = {};
        // With a field: its label (may be empty), hint, first text (all selected) and limit.
        bool hasField = false;
        QString fieldLabel = {};
        QString hint = {};
        QString initialText = {};
        int maxLength = 0;
        QString confirmLabel = QStringLiteral("OK");
        bool destructive = false;
        // A plain confirming button instead of a filled one.
        bool plainConfirm = false;
        std::function<void(std::optional<QString>)> onDone = {};
    };

    static MediaPromptDialog* open(QWidget* context, Params params);

    QLabel* titleLabel() const { return m_title; }
    QLineEdit* field() const { return m_field; }
    QPushButton* confirmButton() const { return m_confirm; }
    QPushButton* cancelButton() const { return m_cancel; }
    void confirm();
    void cancel();

protected:
    void restyle() override;

private:
    MediaPromptDialog(QWidget* window, Params params);
    void finish(std::optional<QString> answer);

    Params m_params;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QLabel* m_fieldLabel = nullptr;
    QLineEdit* m_field = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_confirm = nullptr;
    bool m_done = false;
    QPointer<UnsavedChangesAlert> m_question;
};
