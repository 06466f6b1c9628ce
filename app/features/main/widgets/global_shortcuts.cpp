#include "global_shortcuts.h"

#include "core/providers/active_search_focus.h"
#include "core/providers/bottom_tabs_provider.h"
#include "core/ui/own_arrow_keys.h"
#include "features/stage/render/word_entry_view.h"
#include "features/verses/services/global_shortcut_actions.h"
#include "platform/state/provider_container.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>

GlobalShortcuts::GlobalShortcuts(ProviderContainer& container, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_child(child)
{
    setObjectName(QStringLiteral("globalShortcuts"));
    // Keys typed while nothing else has focus come here.
    setFocusPolicy(Qt::ClickFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (child)
        layout->addWidget(child);
    qApp->installEventFilter(this);
    m_installed = true;
}

GlobalShortcuts::~GlobalShortcuts()
{
    uninstall();
}

void GlobalShortcuts::uninstall()
{
    if (m_installed && qApp)
        qApp->removeEventFilter(this);
    m_installed = false;
}

bool GlobalShortcuts::textEditorHasFocus()
{
    QWidget* focus = QApplication::focusWidget();
    return qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus)
        || qobject_cast<QPlainTextEdit*>(focus);
}

bool GlobalShortcuts::takesArrowKeysItself(const QWidget* focus)
{
    // Inputs whose value the arrows change, and the few views that step with them themselves.
    return qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QTextEdit*>(focus)
        || qobject_cast<const QPlainTextEdit*>(focus)
        || qobject_cast<const QAbstractSpinBox*>(focus) || qobject_cast<const QComboBox*>(focus)
        || qobject_cast<const QAbstractSlider*>(focus) || ownsArrowKeys(focus);
}

void GlobalShortcuts::keyPressEvent(QKeyEvent* event)
{
    const bool consumed
        = routeShortcutKey(m_container, event->key(), event->modifiers(), textEditorHasFocus(),
            [](const WordEntry& entry) { return WordEntryView::pageCount(entry); });
    if (consumed)
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

bool GlobalShortcuts::eventFilter(QObject* watched, QEvent* event)
{
    // Every key press of the application passes here, first on its way to the window, then to
    // the focused widget and each parent it propagates to. Handling it stops it there, so it is
    // acted on once.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    return handleSearchKey(key) || handleArrowKey(static_cast<QWidget*>(watched), key);
}

bool GlobalShortcuts::handleArrowKey(QWidget* receiver, QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
        break;
    default:
        return false;
    }
    // Seen once, on its way to the focused widget, and only there: a list, a table, a tab bar
    // or a scroll area would take the arrows for its own moving, and the live verse would not
    // step while a search result or the Live panel has focus.
    QWidget* focus = QApplication::focusWidget();
    if (!focus || receiver != focus || focus == this || !isAncestorOf(focus)
        || takesArrowKeysItself(focus))
        return false;
    return routeShortcutKey(m_container, event->key(), event->modifiers(), false,
        [](const WordEntry& entry) { return WordEntryView::pageCount(entry); });
}

bool GlobalShortcuts::handleSearchKey(QKeyEvent* event)
{
    if (!isSearchFocusKey(event->key(), event->modifiers(), true, event->isAutoRepeat()))
        return false;
    // An in-window dialog over the shell (settings, a prompt, the drawer) owns the keyboard:
    // the search field it covers must not take the focus away from it.
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->window() == window() && focus != this && !isAncestorOf(focus))
        return false;
    const BottomTab tab = m_container.read(bottomTabsProvider).state();
    const ActiveSearchMap& searches = m_container.read(activeSearchFocusProvider).state();
    const auto it = searches.find(tab);
    if (it == searches.end() || !it->second.focus)
        return false;
    // A copy: the panel's callback may register or unregister inputs.
    const ActiveSearch search = it->second;
    auto* input = qobject_cast<QWidget*>(search.focusNode.data());
    if (!input || !input->isEnabled() || !input->isVisible() || input->focusPolicy() == Qt::NoFocus)
        return false;
    search.focus();
    return true;
}
