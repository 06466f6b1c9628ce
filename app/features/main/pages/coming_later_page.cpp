/*
 * Builds a plain placeholder from one page value: a title over a wrapped message, centred, with
 * the wording picked by two static switches. The constructor creates both labels and ends in
 * restyle, which changeEvent runs again after a palette change. The live display differs in that
 * it paints its own black ground and keeps light text whatever the theme.
 */
#include "coming_later_page.h"

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/text_scale.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

ComingLaterPage::ComingLaterPage(AppPage page, QWidget* parent)
    : QWidget(parent)
    , m_page(page)
{
    setObjectName(QStringLiteral("comingLaterPage"));
    // The live display fills a screen; it is black like an output with nothing on it.
    if (page == AppPage::liveDisplay) {
        // The palette alone would not show: a child widget paints its Window colour only with
        // auto-fill on. The other pages leave it off and let the background behind them through.
        setAutoFillBackground(true);
        QPalette black = palette();
        black.setColor(QPalette::Window, Qt::black);
        setPalette(black);
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    // This stretch and the equal one after the message share the spare height, which keeps the two
    // labels in the middle.
    column->addStretch();
    m_title = new QLabel(titleFor(page), this);
    m_title->setAlignment(Qt::AlignCenter);
    column->addWidget(m_title);
    column->addSpacing(8);
    m_message = new QLabel(messageFor(page), this);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    column->addWidget(m_message);
    column->addStretch();
    // Gives the labels their first fonts and colours; otherwise they would wait for the next
    // palette change.
    restyle();
}

QString ComingLaterPage::titleFor(AppPage page)
{
    switch (page) {
    case AppPage::profile:
        return QStringLiteral("Profile");
    case AppPage::presenter:
        return QStringLiteral("Presenter");
    case AppPage::followDisplay:
        return QStringLiteral("Follow Live Display");
    case AppPage::adminPeople:
        return QStringLiteral("People");
    case AppPage::adminEvents:
        return QStringLiteral("Events");
    case AppPage::studio:
        return QStringLiteral("Studio");
    case AppPage::liveDisplay:
        return QStringLiteral("Live display");
    // The cases above are the same seven pages that messageFor lists. Another page still gets a
    // usable text from both: its pageName here and the general sentence there.
    default:
        return pageName(page);
    }
}

QString ComingLaterPage::messageFor(AppPage page)
{
    switch (page) {
    case AppPage::profile:
        return QStringLiteral("Your quotas and account details are not part of this build yet.");
    case AppPage::presenter:
        return QStringLiteral("The presenter console is not part of this build yet. What is "
                              "sent live already reaches the output windows.");
    case AppPage::followDisplay:
        return QStringLiteral(
            "Following the live display of your other devices is not part of this build yet.");
    case AppPage::adminPeople:
        return QStringLiteral("The administration pages are not part of this build yet.");
    case AppPage::adminEvents:
        return QStringLiteral("The events dashboard is not part of this build yet.");
    case AppPage::studio:
        return QStringLiteral("The studio for sermon transcripts is not part of this build yet.");
    case AppPage::liveDisplay:
        return QStringLiteral("The full-screen live display is not part of this build yet.");
    default:
        return QStringLiteral("This page is not part of this build yet.");
    }
}

void ComingLaterPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

void ComingLaterPage::restyle()
{
    if (!m_title)
        return; // the palette of the live display is set before the labels exist
    // The ground of the live display stays black, so under the light theme its title still takes
    // slate200, where another page would take slate800.
    const bool dark = m_page == AppPage::liveDisplay || AppThemeApplier::isDark(this);
    TextScale::applyStyle(m_title,
        AppTypography::heading(22, {.color = dark ? AppColors::slate200 : AppColors::slate800}));
    TextScale::applyStyle(m_message,
        AppTypography::body(
            {.fontSize = 15, .color = dark ? AppColors::slate400 : AppColors::slate500}));
}
