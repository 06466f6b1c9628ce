/*
 * Builds the scrollable, read-only list of keyboard shortcuts. One static table holds the texts,
 * and the constructor turns each entry into a row of keys, action and scope, with a thin divider
 * between neighbours. Nothing here binds a key: changing the table changes only what is displayed.
 * Colours are chosen from the theme flag during construction.
 */
#include "features/settings/widgets/shortcuts_tab.h"

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/text_scale.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

using namespace AppColors;

// The table is built on the first call and lives until the program ends, so callers may keep the
// reference. Its size is part of the return type: adding an entry means changing the 7 here and in
// the header.
const std::array<ShortcutInfo, 7>& ShortcutsTab::shortcuts()
{
    static const std::array<ShortcutInfo, 7> list {{
        {"\u2193 / \u2192", "Next verse", "Verse on Live screen"},
        {"\u2191 / \u2190", "Previous verse", "Verse on Live screen"},
        {"Shift + \u2191 / \u2193", "Select up to 3 verses to display on Live screen",
            "Context panel focused"},
        {"Enter", "Send the Preview selection to Live", "Global (any focus)"},
        {kSearchShortcutKeys,
            "Focus the active panel\u2019s search box (Verses, Songs, Dictionary)",
            "Global (any focus)"},
        {"\u2193 / \u2192", "Next dictionary page", "Word in Preview / Live / Dictionary pane"},
        {"\u2191 / \u2190", "Previous dictionary page", "Word in Preview / Live / Dictionary pane"},
    }};
    return list;
}

ShortcutsTab::ShortcutsTab(bool isDark, QWidget* parent)
    : QScrollArea(parent)
{
    setObjectName(QStringLiteral("shortcutsTab"));
    setFrameShape(QFrame::NoFrame);
    // Lets the body follow the viewport's width, so the wrapping labels reflow; this matters
    // because the horizontal scroll bar is off.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    const QRgb text = isDark ? slate200 : slate800;
    const QRgb muted = isDark ? slate400 : slate500;

    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);
    auto* intro = new QLabel(QStringLiteral("Keyboard shortcuts active anywhere in the app. Most "
                                            "do not fire while a text input has focus."),
        body);
    intro->setWordWrap(true);
    TextScale::applyStyle(intro, AppTypography::caption({.color = muted}));
    column->addWidget(intro);
    column->addSpacing(12);

    // Each row but the first puts a divider above itself, so seven shortcuts give six dividers and
    // none hangs at either end.
    bool first = true;
    for (const ShortcutInfo& info : shortcuts()) {
        if (!first) {
            auto* divider = new QFrame(body);
            divider->setFixedHeight(1);
            // The line is a one-pixel frame painted by its background fill, so its colour comes
            // from the palette's Window role.
            divider->setAutoFillBackground(true);
            QPalette pal = divider->palette();
            pal.setColor(QPalette::Window, qcolor(isDark ? slate700 : slate200));
            divider->setPalette(pal);
            column->addWidget(divider);
            m_dividers << divider;
        }
        first = false;
        auto* row = new QWidget(body);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 12, 0, 12);
        line->setSpacing(12);
        auto* keys = new QLabel(QString::fromUtf8(info.keys), row);
        // The same width in each row lines up the action texts; longer key names wrap within it.
        keys->setFixedWidth(90);
        keys->setWordWrap(true);
        keys->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        TextScale::applyStyle(
            keys, AppTypography::label({.fontSize = 15, .fontWeight = 700, .color = text}));
        line->addWidget(keys, 0, Qt::AlignTop);
        auto* words = new QVBoxLayout;
        words->setSpacing(2);
        auto* action = new QLabel(QString::fromUtf8(info.action), row);
        action->setWordWrap(true);
        TextScale::applyStyle(
            action, AppTypography::label({.fontSize = 14, .fontWeight = 600, .color = text}));
        words->addWidget(action);
        auto* scope = new QLabel(QString::fromUtf8(info.scope), row);
        scope->setWordWrap(true);
        TextScale::applyStyle(scope, AppTypography::caption({.color = muted}));
        words->addWidget(scope);
        line->addLayout(words, 1);
        column->addWidget(row);
        m_rows << row;
    }
    // Takes up spare height, so that a tall viewport does not spread the rows apart.
    column->addStretch(1);
    // The scroll area takes ownership of the body, which has no parent until here.
    setWidget(body);
}
