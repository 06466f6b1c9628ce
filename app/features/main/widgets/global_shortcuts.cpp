#include "global_shortcuts.h"

#include "core/providers/active_search_focus.h"
#include "core/providers/bottom_tabs_provider.h"
#include "features/stage/render/word_entry_view.h"
#include "features/verses/services/global_shortcut_actions.h"
#include "platform/state/provider_container.h"

#include <QApplication>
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
    if (event->type() == QEvent::KeyPress && watched->isWidgetType())
        return handleSearchKey(static_cast<QKeyEvent*>(event));
    return false;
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
