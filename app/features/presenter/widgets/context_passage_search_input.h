#pragma once

#include "features/stage/models/verse_ref.h"
#include "platform/state/provider_container.h"
#include "scripture/passage_ref.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class ClockTimer;
class FocusNode;
class GhostLineEdit;
class GhostTextEditingController;
class OrlindeInput;
struct VersesState;

// The field at the top of the Verse Context search column. A reference being typed ("Rom 8:2")
// drives the reader and the preview as it is typed; anything else is a phrase that searches
// after a pause. While only a book is typed the rest of its name shows as ghost text that Tab
// accepts. Enter commits: a reference goes to preview and live, a phrase with exactly one match
// goes live.
class ContextPassageSearchInput : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPhraseDelayMs = 200;
    static constexpr int kChapterDelayMs = 120;
    static constexpr int kBareBookDelayMs = 250;
    static constexpr auto kEmptyHint = "Search a passage or phrase";

    // `reveal` expands the search column when it is collapsed. The find shortcut checks
    // `shortcutAnchor` (a widget shown while the tab is) rather than the field, which a
    // collapsed column hides.
    ContextPassageSearchInput(ProviderContainer& container, std::function<void()> reveal,
        QWidget* shortcutAnchor = nullptr, QWidget* parent = nullptr);
    ~ContextPassageSearchInput() override;

    GhostTextEditingController* controller() const { return m_controller; }
    FocusNode* focusNode() const { return m_focus; }
    GhostLineEdit* lineEdit() const;
    OrlindeInput* input() const { return m_input; }
    int navSeq() const { return m_navSeq; }

    // The hint for the verses state (the field shows it while empty).
    static QString placeholderFor(
        const VersesState& state, const std::optional<VerseRef>& previewVerse);

    // What the find shortcut does: reveal, focus, and select the text after the next frame.
    void focusFromShortcut();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onChanged(const QString& text);
    void enterReferenceMode(const PartialRef& ref);
    void enterPhraseMode(const QString& text);
    void scheduleBareBookNav(const QString& text, const PartialRef& ref);
    void acceptGhost(const PartialRef& ref);
    QCoro::Task<void> onSubmit(QString text);
    void onFocusChanged(bool focused);
    void mirrorDetection();
    void refreshHint();
    void registerSearch();

    ProviderContainer& m_container;
    std::function<void()> m_reveal;
    QPointer<QWidget> m_anchor;
    GhostTextEditingController* m_controller;
    FocusNode* m_focus;
    OrlindeInput* m_input;
    std::unique_ptr<ClockTimer> m_phraseTimer;
    std::optional<QString> m_lastLiveQuery;
    std::unique_ptr<ClockTimer> m_navTimer;
    int m_navSeq = 0;
    int m_detectionSeq = 0;
    ProviderSubscription m_versesSub;
    ProviderSubscription m_stageSub;
    ProviderSubscription m_searchSub;
};

// The focus node of the mounted context search field (none while there is none): the reader's
// Tab key moves the focus to it.
FocusNode* contextSearchFocusNode();
