/*
 * Builds the sign-in page once in the constructor; afterwards only visibility, texts and colours
 * change. refresh() derives what is shown from the auth state and the version, restyle() sets the
 * text styles and colours for the current brightness, and showAddress() stores the address the
 * platform sign-in announces and then calls refresh(). The button starts the sign-in on the auth
 * notifier, and its outcome comes back as a state change, which the subscription turns into a
 * refresh.
 */
#include "login_page.h"

#include "core/async/async.h"
#include "core/providers/app_version_provider.h"
#include "core/style/app_colors.h"
#include "core/style/app_theme.h"
#include "core/style/app_typography.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/elided_label.h"
#include "core/ui/small_components.h"
#include "core/ui/text_scale.h"
#include "features/auth/providers/auth_providers.h"
#include "features/auth/widgets/logo_tile.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

struct PillContent {
    const char* icon;
    const char* label;
};
// The outer index is the row on the page, the inner one the place within it. The constructor's
// loop has the two rows written in, so another row needs both places changed.
constexpr PillContent kPills[2][2] = {
    {{"assets/images/icons/mingcute--mic-fill.svg", "Live transcription"},
        {"assets/images/icons/mingcute--radar-2-line.svg", "Scripture detection"}},
    {{"assets/images/icons/mingcute--monitor-line.svg", "Projector display"},
        {"assets/images/icons/mingcute--search-2-fill.svg", "Word study tools"}},
};

// One item of the feature list: a 14 px tinted icon, 6 px and the label in the same colour.
class FeaturePill : public QWidget {
public:
    // Leaves the icon without a colour and the label without a style; setColor() has to follow,
    // which restyle() does at the end of the page's constructor.
    FeaturePill(const PillContent& content, QWidget* parent)
        : QWidget(parent)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        m_icon = new AppIcon(QString::fromLatin1(content.icon), 14, std::nullopt, this);
        row->addWidget(m_icon);
        m_label = new QLabel(QString::fromLatin1(content.label), this);
        row->addWidget(m_label);
    }

    void setColor(QRgb color)
    {
        m_icon->setColor(color);
        TextScale::applyStyle(
            m_label, AppTypography::caption({.fontSize = 12, .fontWeight = 500, .color = color}));
    }

private:
    AppIcon* m_icon;
    QLabel* m_label;
};

} // namespace

LoginPage::LoginPage(ProviderContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("loginPage"));
    // A child widget does not paint its background by default; this makes the page fill itself
    // with its palette's window colour.
    setAutoFillBackground(true);

    // A column at most 420 wide with 32 px at its sides, centred in the page.
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    m_column = new QWidget(this);
    m_column->setMaximumWidth(kMaxContentWidth);
    m_column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Stretch 100 against 1 on each side gives the column nearly the whole width until it reaches
    // its maximum, and only then do the sides share the rest. A page 1000 px wide has a 420 px
    // column and 290 px on each side.
    outer->addWidget(m_column, 100);
    outer->addStretch(1);

    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(kSidePadding, 0, kSidePadding, 24);
    column->setSpacing(0);
    // The three stretches of this column share the spare height 3:2:3, above the logo, above the
    // button and below the error. With 80 px to spare they get 30, 20 and 30.
    column->addStretch(3);
    column->addWidget(new LogoTile(true, m_column), 0, Qt::AlignHCenter);
    column->addSpacing(4);
    m_name = new QLabel(QStringLiteral("Orlinde"), m_column);
    m_name->setAlignment(Qt::AlignCenter);
    column->addWidget(m_name);
    column->addSpacing(8);
    m_tagline = new QLabel(QStringLiteral("Every verse, the moment it is spoken."), m_column);
    m_tagline->setAlignment(Qt::AlignCenter);
    m_tagline->setWordWrap(true);
    column->addWidget(m_tagline);
    column->addSpacing(24);
    for (int row = 0; row < 2; ++row) {
        auto* line = new QHBoxLayout();
        line->setSpacing(16);
        line->addStretch();
        for (const PillContent& content : kPills[row]) {
            auto* pill = new FeaturePill(content, m_column);
            // Held as QWidget because FeaturePill is known only in this source; restyle() casts
            // each entry back, so nothing else may be put into this list.
            m_pills.push_back(pill);
            line->addWidget(pill);
        }
        line->addStretch();
        column->addLayout(line);
        if (row == 0)
            column->addSpacing(10);
    }
    column->addStretch(2);

    // The logo and the label sit in the button's own row, with the theme's gap between them.
    m_signIn = makeButton(ButtonVariant::outlined, QString(), m_column);
    m_signIn->setObjectName(QStringLiteral("continueWithGoogle"));
    // The button's own text is empty, since the visible label is a separate widget inside it, so
    // assistive tools need the name set here.
    m_signIn->setAccessibleName(QString::fromLatin1(kSignInText));
    m_signIn->setCursor(Qt::PointingHandCursor);
    auto* content = new QHBoxLayout(m_signIn);
    content->setContentsMargins(16, 0, 16, 0);
    content->setSpacing(10);
    content->addStretch();
    m_signInIcon = new AppIcon(QString::fromLatin1(kSignInIconAsset), 22, std::nullopt, m_signIn);
    // Mouse events pass through the icon, and likewise the label, to the button they cover, so it
    // handles them across its whole face.
    m_signInIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    content->addWidget(m_signInIcon);
    m_signInLabel = new QLabel(QString::fromLatin1(kSignInText), m_signIn);
    m_signInLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    content->addWidget(m_signInLabel);
    content->addStretch();
    column->addWidget(m_signIn);
    // A click handler cannot await, so the coroutine is handed to launch(). Nothing is read from
    // it here: success and failure both show through the auth state.
    connect(m_signIn, &QPushButton::clicked, this, [this] {
        launch(
            m_container.read(authNotifierProvider).signInWithGoogle(), QStringLiteral("sign-in"));
    });

    m_loader = new BouncingDotsLoader(m_column);
    column->addWidget(m_loader, 0, Qt::AlignHCenter);

    // Where the sign-in runs, for a person whose browser did not open or opened elsewhere.
    m_addressPanel = new QWidget(m_column);
    auto* panel = new QVBoxLayout(m_addressPanel);
    panel->setContentsMargins(0, 12, 0, 0);
    panel->setSpacing(6);
    m_addressHint = new QLabel(m_addressPanel);
    m_addressHint->setAlignment(Qt::AlignCenter);
    m_addressHint->setWordWrap(true);
    panel->addWidget(m_addressHint);
    m_address = new ElidedLabel(QString(), m_addressPanel);
    m_address->setAlignment(Qt::AlignCenter);
    m_address->setIsData(true);
    panel->addWidget(m_address);
    auto* actions = new QHBoxLayout();
    actions->addStretch();
    m_copy = makeButton(ButtonVariant::text, QStringLiteral("Copy address"), m_addressPanel);
    m_copy->setObjectName(QStringLiteral("copySignInAddress"));
    actions->addWidget(m_copy);
    m_cancel = makeButton(ButtonVariant::text, QStringLiteral("Cancel"), m_addressPanel);
    m_cancel->setObjectName(QStringLiteral("cancelSignIn"));
    actions->addWidget(m_cancel);
    actions->addStretch();
    panel->addLayout(actions);
    column->addWidget(m_addressPanel);
    connect(m_copy, &QPushButton::clicked, this, [this] {
        // Copies the stored address in the same encoding the label uses, so the clipboard gets it
        // in full even where the label is elided.
        QGuiApplication::clipboard()->setText(m_addressUrl.toString(QUrl::FullyEncoded));
        m_copy->setText(QStringLiteral("Copied"));
    });
    // Cancels at the platform sign-in and leaves the page as it is; the panel goes away once the
    // auth state is no longer loading.
    connect(m_cancel, &QPushButton::clicked, this,
        [this] { m_container.read(googleSignInProvider).cancelAuthentication(); });
    connect(&m_container.read(googleSignInProvider), &GoogleSignIn::authorizationPageRequested,
        this, &LoginPage::showAddress);

    m_error = new QLabel(m_column);
    m_error->setObjectName(QStringLiteral("signInError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    // The message comes from outside this page, and a label left to detect the format itself could
    // render markup in it.
    m_error->setTextFormat(Qt::PlainText);
    column->addSpacing(12);
    column->addWidget(m_error);
    column->addStretch(3);

    m_version = new QLabel(m_column);
    m_version->setObjectName(QStringLiteral("loginVersion"));
    m_version->setAlignment(Qt::AlignCenter);
    column->addWidget(m_version);

    // Both subscriptions lead to the same refresh(), which reads everything anew, so it does not
    // matter which one fired. The direct restyle() and refresh() below fill the page for the state
    // at construction and need every widget to exist.
    m_subscriptions.push_back(container.listen(authNotifierProvider, this, [this] { refresh(); }));
    m_subscriptions.push_back(container.listen(appVersionProvider, this, [this] { refresh(); }));
    restyle();
    refresh();
    AppThemeApplier::onThemeApplied(this, [this] { restyle(); });
}

void LoginPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        restyle();
}

// Works from the current provider values alone, apart from the stored address, so it may be called
// at any time and repeatedly once the widgets are built.
void LoginPage::refresh()
{
    const AuthState& auth = m_container.read(authNotifierProvider).state();
    const bool loading = auth.status == AuthStatus::loading;
    m_signIn->setVisible(!loading);
    m_loader->setVisible(loading);
    // Outside a running sign-in the address is dropped; otherwise the next attempt would show the
    // previous one until showAddress() brings its own.
    if (!loading) {
        m_addressUrl.clear();
        m_browserOpened = true;
    }
    // Both conditions are needed: while loading without an address only the dots show, and the
    // panel goes as soon as loading ends.
    m_addressPanel->setVisible(loading && !m_addressUrl.isEmpty());

    const bool failed = auth.status == AuthStatus::error;
    m_error->setText(
        failed ? auth.errorMessage.value_or(QStringLiteral("Sign-in failed")) : QString());
    m_error->setVisible(failed);

    const QString version = m_container.read(appVersionProvider);
    // An unknown version leaves the label blank instead of a lone "v"; "1.2.0" is shown as
    // "v1.2.0".
    m_version->setText(version.isEmpty() ? QString() : QStringLiteral("v") + version);
}

// Handles the announcement of the sign-in address, whether or not a browser was started. If the
// state is not loading at that moment, the closing refresh() clears the address again and the
// panel stays hidden.
void LoginPage::showAddress(const QUrl& url, bool browserOpened)
{
    m_addressUrl = url;
    m_browserOpened = browserOpened;
    m_address->setText(url.toString(QUrl::FullyEncoded));
    // Undoes the "Copied" of an earlier click, since the clipboard does not hold this new address
    // yet.
    m_copy->setText(QStringLiteral("Copy address"));
    m_addressHint->setText(browserOpened
            // A browser can be started and still show nothing (it may refuse to run or open on
            // another screen): the address is there from the start, and the text says so.
            ? QStringLiteral("A web browser was asked to open the sign-in page, but it may not "
                             "have opened. Finish signing in there, or open this address in a "
                             "browser on this computer:")
            : QStringLiteral("No web browser could be opened. Open this address in a browser "
                             "on this computer to sign in:"));
    // Comes last because the panel's visibility is decided from m_addressUrl.
    refresh();
}

void LoginPage::restyle()
{
    const bool dark = AppThemeApplier::isDark(this);
    const QRgb muted = dark ? AppColors::slate400 : AppColors::slate500;
    TextScale::applyStyle(
        m_name, AppTypography::appName(dark ? AppColors::slate200 : AppColors::slate800));
    TextScale::applyStyle(m_tagline,
        AppTypography::body({.fontSize = 17,
            .fontWeight = 500,
            .color = dark ? AppColors::white : AppColors::navy}));
    // Both themes use the same slate; on dark it is drawn at 0.9 opacity, so a little of the
    // background shows through.
    const QRgb pill = dark ? AppColors::withAlpha(AppColors::slate500, 0.9) : AppColors::slate500;
    for (QWidget* widget : m_pills)
        static_cast<FeaturePill*>(widget)->setColor(pill);
    const AppThemeData theme = AppTheme::forBrightness(dark);
    // The label and icon are child widgets and not the button's own text, so they are given the
    // outlined button's style and foreground by hand.
    TextScale::applyStyle(
        m_signInLabel, theme.outlinedButton.label.withColor(theme.outlinedButton.foreground));
    m_signInIcon->setColor(theme.outlinedButton.foreground);
    TextScale::applyStyle(m_error, AppTypography::caption({.color = AppColors::red}));
    TextScale::applyStyle(m_version, AppTypography::caption({.color = muted}));
    TextScale::applyStyle(m_addressHint, AppTypography::caption({.fontSize = 13, .color = muted}));
    TextScale::applyStyle(m_address,
        AppTypography::caption(
            {.fontSize = 13, .color = dark ? AppColors::slate200 : AppColors::slate800}));
}
