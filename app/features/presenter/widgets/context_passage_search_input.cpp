#include "features/presenter/widgets/context_passage_search_input.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/providers/active_search_focus.h"
#include "core/ui/orlinde_input.h"
#include "core/ui/text_editing_controller.h"
#include "features/stage/providers/stage_controller.h"
#include "features/verses/providers/passage_search.h"
#include "features/verses/providers/verses_controller.h"
#include "features/verses/services/passage_presenter.h"
#include "scripture/book_tables.h"
#include "scripture/passage_parser.h"

#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QPointer<FocusNode> g_contextSearchFocusNode;

int asciiLetters(const QString& text)
{
    int count = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z'))
            ++count;
    }
    return count;
}

} // namespace

FocusNode* contextSearchFocusNode()
{
    return g_contextSearchFocusNode.data();
}

ContextPassageSearchInput::ContextPassageSearchInput(ProviderContainer& container,
    std::function<void()> reveal, QWidget* shortcutAnchor, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_reveal(std::move(reveal))
    , m_anchor(shortcutAnchor)
    , m_controller(new GhostTextEditingController(QString(), this))
    , m_focus(new FocusNode(this))
{
    setObjectName(QStringLiteral("contextPassageSearchInput"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_input = new OrlindeInput(
        {.hintText = QString::fromLatin1(kEmptyHint),
            .controller = m_controller,
            .focusNode = m_focus,
            .textInputAction = TextInputAction::search,
            .prefixIconAsset = QStringLiteral("assets/images/icons/mingcute--search-line.svg"),
            .onChanged = [this](const QString& text) { onChanged(text); },
            .onSubmitted =
                [this](const QString& text) {
                    launch(onSubmit(text), QStringLiteral("context-search"));
                }},
        this);
    layout->addWidget(m_input);
    // The key handler sees the field's keys before its own focus traversal does.
    lineEdit()->installEventFilter(this);
    connect(m_focus, &FocusNode::focusChanged, this, [this](bool f) { onFocusChanged(f); });

    Clock& clock = container.read(clockProvider);
    m_phraseTimer = clock.createTimer(TimerMode::singleShot, [this] {
        const QString trimmed = m_controller->text().trimmed();
        m_lastLiveQuery = trimmed;
        m_container.read(passageSearchProvider).liveSearch(trimmed);
    });
    m_navTimer = clock.createTimer(TimerMode::singleShot, [] {});

    m_detectionSeq = container.read(passageSearchProvider).state().detectionSeq;
    m_searchSub = container.listen(passageSearchProvider, this, [this] { mirrorDetection(); });
    m_versesSub = container.listen(versesControllerProvider, this, [this] { refreshHint(); });
    m_stageSub = container.listen(stageControllerProvider, this, [this] { refreshHint(); });
    refreshHint();

    g_contextSearchFocusNode = m_focus;
    // After the first frame, so the console's shortcut finds a field that is on screen.
    QTimer::singleShot(0, this, [this] { registerSearch(); });
}

ContextPassageSearchInput::~ContextPassageSearchInput()
{
    m_phraseTimer.reset();
    m_navTimer.reset();
    if (g_contextSearchFocusNode == m_focus)
        g_contextSearchFocusNode = nullptr;
    QObject* node = m_anchor ? static_cast<QObject*>(m_anchor.data()) : lineEdit();
    m_container.read(activeSearchFocusProvider).unregisterSearch(BottomTab::context, node);
}

GhostLineEdit* ContextPassageSearchInput::lineEdit() const
{
    return m_input->lineEdit();
}

void ContextPassageSearchInput::registerSearch()
{
    QObject* node = m_anchor ? static_cast<QObject*>(m_anchor.data()) : lineEdit();
    QPointer<ContextPassageSearchInput> self(this);
    m_container.read(activeSearchFocusProvider)
        .registerSearch(BottomTab::context, {node, [self] {
                                                 if (self)
                                                     self->focusFromShortcut();
                                             }});
}

void ContextPassageSearchInput::focusFromShortcut()
{
    if (m_reveal)
        m_reveal();
    m_focus->requestFocus();
    QPointer<ContextPassageSearchInput> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && !self->m_controller->text().isEmpty())
            self->m_controller->setSelection(0, int(self->m_controller->text().size()));
    });
}

QString ContextPassageSearchInput::placeholderFor(
    const VersesState& s, const std::optional<VerseRef>& previewVerse)
{
    if (!s.loadedBook || !s.loadedChapter)
        return QString::fromLatin1(kEmptyHint);
    const QString b = compactBook(*s.loadedBook);
    const int c = *s.loadedChapter;
    if (previewVerse && previewVerse->verseEnd && *previewVerse->verseEnd > previewVerse->verse
        && previewVerse->book == *s.loadedBook && previewVerse->chapter == c)
        return QStringLiteral("%1 %2:%3-%4")
            .arg(b)
            .arg(c)
            .arg(previewVerse->verse)
            .arg(*previewVerse->verseEnd);
    std::optional<int> v;
    if (previewVerse)
        v = previewVerse->verse;
    else
        v = s.selectedVerse;
    if (v)
        return QStringLiteral("%1 %2:%3").arg(b).arg(c).arg(*v);
    return QStringLiteral("%1 %2").arg(b).arg(c);
}

void ContextPassageSearchInput::refreshHint()
{
    const QString hint = placeholderFor(m_container.read(versesControllerProvider).state(),
        m_container.read(stageControllerProvider).state().preview.verse);
    if (lineEdit()->placeholderText() != hint)
        lineEdit()->setPlaceholderText(hint);
}

void ContextPassageSearchInput::onChanged(const QString& text)
{
    const std::optional<PartialRef> ref = parsePartialReference(text);
    if (ref && ref->hasNumbers) {
        enterReferenceMode(*ref);
        return;
    }
    if (!ref) {
        m_controller->setGhostText(QString());
        enterPhraseMode(text);
        return;
    }
    m_controller->setGhostText(ref->completion.value_or(QString()));
    enterPhraseMode(text);
    scheduleBareBookNav(text, *ref);
}

void ContextPassageSearchInput::enterReferenceMode(const PartialRef& ref)
{
    m_controller->setGhostText(ref.completion.value_or(QString()));
    m_phraseTimer->stop();
    m_lastLiveQuery.reset();
    const int seq = ++m_navSeq;
    PassageSearch& search = m_container.read(passageSearchProvider);
    if (search.state().hasResults())
        search.clear();
    m_navTimer->stop();
    VersesController& verses = m_container.read(versesControllerProvider);
    if (verses.state().loadedBook == ref.book && verses.state().loadedChapter == ref.chapter) {
        verses.sendToPreview(ref.verse);
        verses.scrollToVerse(ref.verse);
        return;
    }
    QPointer<ContextPassageSearchInput> self(this);
    m_navTimer
        = m_container.read(clockProvider).createTimer(TimerMode::singleShot, [self, seq, ref] {
              if (!self)
                  return;
              launch(
                  [](QPointer<ContextPassageSearchInput> self, int seq,
                      PartialRef ref) -> QCoro::Task<void> {
                      co_await self->m_container.read(versesControllerProvider)
                          .loadChapter(ref.book, ref.chapter);
                      if (!self || self->m_navSeq != seq)
                          co_return;
                      VersesController& verses = self->m_container.read(versesControllerProvider);
                      verses.sendToPreview(ref.verse);
                      verses.scrollToVerse(ref.verse);
                  }(self, seq, ref),
                  QStringLiteral("context-search"));
          });
    m_navTimer->start(std::chrono::milliseconds(kChapterDelayMs));
}

void ContextPassageSearchInput::enterPhraseMode(const QString& text)
{
    m_navTimer->stop();
    m_phraseTimer->stop();
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        m_container.read(passageSearchProvider).clear();
        return;
    }
    if (trimmed.size() >= 3 && trimmed != m_lastLiveQuery)
        m_phraseTimer->start(std::chrono::milliseconds(kPhraseDelayMs));
}

void ContextPassageSearchInput::scheduleBareBookNav(const QString& text, const PartialRef& ref)
{
    if (asciiLetters(text) <= 1)
        return;
    const int seq = ++m_navSeq;
    QPointer<ContextPassageSearchInput> self(this);
    m_navTimer
        = m_container.read(clockProvider).createTimer(TimerMode::singleShot, [self, seq, ref] {
              if (!self)
                  return;
              launch(
                  [](QPointer<ContextPassageSearchInput> self, int seq,
                      PartialRef ref) -> QCoro::Task<void> {
                      VersesController* verses = &self->m_container.read(versesControllerProvider);
                      if (verses->state().loadedBook == ref.book)
                          co_return;
                      co_await verses->loadChapter(ref.book, 1);
                      if (!self || self->m_navSeq != seq)
                          co_return;
                      self->m_container.read(versesControllerProvider).scrollToVerse(1);
                  }(self, seq, ref),
                  QStringLiteral("context-search"));
          });
    m_navTimer->start(std::chrono::milliseconds(kBareBookDelayMs));
}

void ContextPassageSearchInput::acceptGhost(const PartialRef& ref)
{
    m_controller->setText(ref.book + QLatin1Char(' '));
    PartialRef accepted = ref;
    accepted.completion.reset();
    enterReferenceMode(accepted);
}

bool ContextPassageSearchInput::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == lineEdit() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && !key->isAutoRepeat()
            && !m_controller->ghostText().isEmpty()) {
            const std::optional<PartialRef> ref = parsePartialReference(m_controller->text());
            if (ref && ref->completion) {
                acceptGhost(*ref);
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<void> ContextPassageSearchInput::onSubmit(QString raw)
{
    QPointer<ContextPassageSearchInput> self(this);
    if (!raw.trimmed().isEmpty()) {
        m_phraseTimer->stop();
        m_navTimer->stop();
    }
    auto presenting = PassagePresenter::presentPassage(m_container, std::move(raw));
    const bool presented = co_await std::move(presenting);
    if (!self || !presented)
        co_return;
    m_controller->setGhostText(QString());
    m_controller->clear();
}

void ContextPassageSearchInput::onFocusChanged(bool focused)
{
    if (!focused || !m_controller->text().isEmpty())
        return;
    const VersesState& s = m_container.read(versesControllerProvider).state();
    if (!s.loadedBook || !s.loadedChapter)
        return;
    const QString hint
        = placeholderFor(s, m_container.read(stageControllerProvider).state().preview.verse);
    if (hint == QLatin1String(kEmptyHint))
        return;
    m_controller->setText(hint);
    m_controller->setGhostText(QString());
}

void ContextPassageSearchInput::mirrorDetection()
{
    const PassageSearchState& s = m_container.read(passageSearchProvider).state();
    const int previous = std::exchange(m_detectionSeq, s.detectionSeq);
    // Only a new detection is mirrored: a reset of the search (which lowers the count) is the
    // field's own doing or the results' close button, and must not empty what is typed.
    if (s.detectionSeq <= previous)
        return;
    const QString t = s.lastQuery.value_or(QString());
    if (m_controller->text() == t)
        return;
    m_controller->setText(t);
    m_controller->setGhostText(QString());
}
