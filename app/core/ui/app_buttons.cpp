#include "core/ui/app_buttons.h"

#include <QEvent>
#include <QPushButton>
#include <QStyle>

namespace {

class ButtonSizeKeeper : public QObject {
public:
    ButtonSizeKeeper(QPushButton* button, QSize size)
        : QObject(button)
        , m_size(size)
    {
        setObjectName(QStringLiteral("orlindeButtonSizeKeeper"));
        button->installEventFilter(this);
        apply(button);
    }

    void setSize(QSize size) { m_size = size; }

    void apply(QPushButton* button) const
    {
        if (m_size.width() >= 0)
            button->setFixedWidth(m_size.width());
        if (m_size.height() >= 0)
            button->setFixedHeight(m_size.height());
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The first polish runs inside the widget's own Polish handler, after this filter, and
        // always before the button shows; a theme switch re-polishes, then sends StyleChange.
        if (event->type() == QEvent::Show || event->type() == QEvent::StyleChange)
            apply(static_cast<QPushButton*>(watched));
        return false;
    }

private:
    QSize m_size;
};

} // namespace

void setButtonVariant(QPushButton* button, ButtonVariant variant)
{
    if (!button)
        return;
    const char* name = variant == ButtonVariant::filled ? "filled"
        : variant == ButtonVariant::outlined            ? "outlined"
                                                        : "text";
    button->setProperty("variant", QString::fromLatin1(name));
    if (variant != ButtonVariant::text)
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    // The style sheet matches on the property; a change after polishing needs a re-polish.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

QPushButton* makeButton(ButtonVariant variant, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    setButtonVariant(button, variant);
    return button;
}

void setButtonFixedSize(QPushButton* button, QSize size)
{
    if (!button)
        return;
    // Found by name: the keeper has no meta-object of its own for a typed lookup.
    const QString name = QStringLiteral("orlindeButtonSizeKeeper");
    if (auto* keeper = static_cast<ButtonSizeKeeper*>(
            button->findChild<QObject*>(name, Qt::FindDirectChildrenOnly))) {
        keeper->setSize(size);
        keeper->apply(button);
        return;
    }
    new ButtonSizeKeeper(button, size);
}
