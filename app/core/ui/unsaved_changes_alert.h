#pragma once

#include "core/ui/scrim_card.h"

#include <functional>

class QLabel;
class QPushButton;

// Asked when a window holding unsaved edits is about to close without Save (a click beside
// it, Escape, its close icon): keep editing, discard the edits, or save them. A click outside
// this question or Escape keeps editing, the answer that loses nothing. It deletes itself once
// answered.
class UnsavedChangesAlert : public ScrimCard {
    Q_OBJECT
public:
    enum class Answer { keepEditing, discard, save };

    static constexpr auto kTitle = "Unsaved changes";
    static constexpr auto kMessage = "Your changes have not been saved. Save them before closing?";

    static UnsavedChangesAlert* open(QWidget* context, std::function<void(Answer)> onAnswer);
    // Answers once; later calls do nothing.
    void answer(Answer answer);

    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }
    QPushButton* keepEditingButton() const { return m_keepEditing; }
    QPushButton* discardButton() const { return m_discard; }
    QPushButton* saveButton() const { return m_save; }

protected:
    void restyle() override;

private:
    UnsavedChangesAlert(QWidget* window, std::function<void(Answer)> onAnswer);

    std::function<void(Answer)> m_onAnswer;
    QLabel* m_title;
    QLabel* m_message;
    QPushButton* m_keepEditing;
    QPushButton* m_discard;
    QPushButton* m_save;
    bool m_answered = false;
};
