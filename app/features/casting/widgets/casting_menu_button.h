#pragma once

#include "features/casting/models/casting_state.h"
#include "features/ndi/providers/ndi_state.h"
#include "platform/state/provider_container.h"

#include <QMenu>
#include <QPointer>
#include <QRgb>
#include <QWidget>
#include <functional>
#include <vector>

class PairDeviceDialog;
class QScrollArea;
class QVBoxLayout;

// The pop-up's body: extended displays, the NDI source and the browser follow page, each a
// check-box row that calls the casting controller, "Pair a device" (a phone or tablet that
// follows over the network), and "Stop all" while anything is on. It
// rebuilds from the casting and NDI states whenever either changes, and scrolls above 480 px.
class CastingMenuContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxHeight = 480;

    CastingMenuContent(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);

    // Titles of the rows as shown now, top to bottom, and whether each is checked.
    struct Row {
        QString title;
        QString subtitle;
        bool checked = false;
    };
    QList<Row> rows() const;
    bool showsStopAll() const;
    bool showsNoDisplayMessage() const;
    // Clicks the row with that title (what a tap on it does).
    QWidget* rowWidget(const QString& title) const;
    // A row that opens something ("Pair a device").
    QWidget* actionWidget(const QString& title) const;

    QSize sizeHint() const override;
    QScrollArea* scrollArea() const { return m_scroll; }

    static QRgb mutedColor(bool isDark);

signals:
    void pairingOpened(PairDeviceDialog* dialog);

private:
    void rebuild();
    void openPairing();
    void addRow(
        const QString& title, const QString& subtitle, bool checked, std::function<void()> onTap);
    void sectionHeader(const QString& text);
    void divider();
    void disabledRowMessage(const QString& text);

    ProviderContainer& m_container;
    bool m_isDark;
    QScrollArea* m_scroll;
    QWidget* m_body;
    QVBoxLayout* m_layout = nullptr;
    QList<Row> m_rows;
    bool m_stopAll = false;
    bool m_noDisplays = false;
    std::vector<ProviderSubscription> m_subscriptions;
};

// The monitor button of the go-live panel: green while a display or the browser page is on,
// its tooltip counting what is on; a click opens the casting pop-up beside it and tells the
// controller when it opens and closes.
class CastingMenuButton : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kIconAsset = "assets/images/icons/mingcute--monitor-line.svg";
    static constexpr double kIconSize = 20;
    static constexpr int kPadding = 6;
    static constexpr int kMinMenuWidth = 320;
    static constexpr int kMaxMenuWidth = 380;

    CastingMenuButton(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);

    static QRgb iconColor(const CastingState& state, bool isDark);
    static QString tooltipText(const CastingState& state);
    QRgb currentIconColor() const { return iconColor(m_state, m_isDark); }
    QString currentTooltip() const { return tooltipText(m_state); }

    // The pop-up while it is open, else null.
    QMenu* menu() const { return m_menu; }
    CastingMenuContent* content() const;

    QSize sizeHint() const override;

signals:
    void menuClosed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void showMenu();

    ProviderContainer& m_container;
    bool m_isDark;
    CastingState m_state;
    bool m_hovered = false;
    QPointer<QMenu> m_menu;
    ProviderSubscription m_subscription;
};
