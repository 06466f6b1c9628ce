#pragma once

#include "features/stage/models/selected_strongs_tag.h"
#include "features/stage/models/strongs_entry.h"
#include "platform/state/provider_container.h"

#include <QWidget>
#include <optional>

class QLabel;
class QVBoxLayout;
class StrongsEntryCanvas;

// The Strong's entry of the word last tapped in the reader, as a card: a placeholder until a
// word is tapped, then loading, error, not-found or the entry itself with its pager and, while
// it is the entry in preview, Present, deck and copy buttons. A tap stages it in preview, a
// double tap presents it.
class StrongsCard : public QWidget {
    Q_OBJECT
public:
    enum class Face { placeholder, loading, error, notFound, entry };

    static constexpr auto kPlaceholder
        = "Tap a word in the verse to see its Strong's entry \u2014 Hebrew/Greek original, "
          "transliteration, and meaning.";

    StrongsCard(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);

    Face face() const { return m_face; }
    int localPage() const { return m_localPage; }
    // The page drawn (the preview's while in preview), and whether the card is the preview's.
    int shownPage() const { return m_shownPage; }
    bool inPreview() const { return m_inPreview; }
    int pageCount() const { return m_pageCount; }
    QString faceText() const;

    // The copy button's text for an entry and the tapped word.
    static QString clipboardText(const StrongsEntry& entry, const SelectedStrongsTag& tag);

    void setPage(int page);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void onTagChanged();
    void rebuild();
    void clearBody();

    ProviderContainer& m_container;
    bool m_isDark;
    Face m_face = Face::placeholder;
    int m_localPage = 0;
    int m_shownPage = 0;
    int m_pageCount = 0;
    bool m_inPreview = false;
    std::optional<QString> m_lastId;
    std::optional<SelectedStrongsTag> m_tag;
    std::optional<StrongsEntry> m_entry;
    QVBoxLayout* m_layout;
    QLabel* m_text = nullptr;
    ProviderSubscription m_tagSub;
    ProviderSubscription m_entrySub;
    ProviderSubscription m_stageSub;
};
