#pragma once

#include <QPointer>
#include <QRgb>
#include <QWidget>
#include <optional>

class ElidedLabel;
class QLabel;

// The frame of a console or feature panel: a rounded card with a tinted header bar (title,
// badge and trailing widgets, or a header of the caller's), an optional 40 px sub-header
// strip, and the body, which takes the rest of the height. Frameless mode keeps only the
// sub-header strip and the body. Header and sub-header follow the user's font scale; the body
// does not.
class PanelCard : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString title = {};
        QWidget* badge = nullptr;
        QWidget* trailing = nullptr;
        QWidget* header = nullptr;
        QWidget* subheader = nullptr;
        QWidget* child = nullptr;
        bool isDark = false;
        bool frameless = false;
        std::optional<int> headerHeight = std::nullopt;
        std::optional<QRgb> headerColor = std::nullopt;
    };

    static constexpr double kRadius = 12;
    static constexpr int kSubheaderHeight = 40;
    static constexpr int kHorizontalPadding = 12;

    explicit PanelCard(Params params, QWidget* parent = nullptr);

    const Params& params() const { return m_params; }
    void setTitle(const QString& title);

    // The header bar (null in frameless mode), the sub-header strip and the title label (null
    // when a header replaces it or in frameless mode).
    QWidget* headerBar() const { return m_headerBar; }
    QWidget* subheaderStrip() const { return m_subheaderStrip; }
    ElidedLabel* titleLabel() const { return m_title; }

    // The default header fill of a brightness: the card colour mixed 18 % towards sky.
    static QRgb defaultHeaderColor(bool isDark);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildHeader();
    void keepHidden(std::initializer_list<QWidget*> widgets);
    void fitTrailing();

    Params m_params;
    QWidget* m_headerBar = nullptr;
    QWidget* m_subheaderStrip = nullptr;
    ElidedLabel* m_title = nullptr;
    // The title and badge, when trailing controls share the header row with them.
    QWidget* m_titleGroup = nullptr;
    int m_trailingMaxWidth = QWIDGETSIZE_MAX;
};

// The text of an empty panel: centred, wrapped, 16 px padding, body text at 14 in the muted
// colour of the brightness.
QWidget* placeholderText(const QString& text, bool isDark, QWidget* parent = nullptr);
