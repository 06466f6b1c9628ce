#pragma once

#include <QObject>
#include <QString>

// The text and selection of a text field, held outside the field so that its owner can read
// and change them; the field follows every change. changed() is emitted once per real change.
class TextEditingController : public QObject {
    Q_OBJECT
public:
    explicit TextEditingController(const QString& text = {}, QObject* parent = nullptr);

    QString text() const { return m_text; }
    // Replaces the text and puts the caret at its end.
    void setText(const QString& text);
    int selectionStart() const { return m_selectionStart; }
    int selectionEnd() const { return m_selectionEnd; }
    // Selection indices are clamped to the text; start == end is a caret.
    void setSelection(int start, int end);
    // Empties the text (and the selection).
    virtual void clear();

signals:
    void changed();

protected:
    // Sets text and selection together and emits once when anything differs; returns whether
    // it emitted.
    bool setValue(const QString& text, int selectionStart, int selectionEnd);

private:
    QString m_text;
    int m_selectionStart = 0;
    int m_selectionEnd = 0;
};

// A controller that also carries a completion suggestion, drawn faintly right after the typed
// text. The suggestion never becomes part of the text, the selection or what callbacks report.
class GhostTextEditingController : public TextEditingController {
    Q_OBJECT
public:
    using TextEditingController::TextEditingController;

    QString ghostText() const { return m_ghostText; }
    // Stores a different suggestion and notifies; the same one changes nothing.
    void setGhostText(const QString& ghost);
    // Drops the suggestion and empties the text, with one notification.
    void clear() override;

    // The ghost colour for a text colour: the same colour at alpha 0.35.
    static unsigned int ghostColor(unsigned int textArgb);

private:
    QString m_ghostText;
};

// Focus of a field that its owner can steer (focus the search box from a shortcut) and watch.
class FocusNode : public QObject {
    Q_OBJECT
public:
    explicit FocusNode(QObject* parent = nullptr);

    bool hasFocus() const { return m_hasFocus; }
    void requestFocus();
    void unfocus();

    // Used by the field bound to this node.
    void setHasFocus(bool focus);

signals:
    void focusRequested();
    void unfocusRequested();
    void focusChanged(bool hasFocus);

private:
    bool m_hasFocus = false;
};
