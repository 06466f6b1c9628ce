#pragma once

#include "features/bibles/models/bible_version.h"
#include "platform/state/provider_container.h"
#include "platform/time/clock.h"

#include <QCoroTask>
#include <QWidget>
#include <functional>
#include <memory>

class ContextIconButton;
class AppSpinner;
class ElidedLabel;
class QBoxLayout;
class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

// The label of a version's source in its tooltip ("built-in", "EasyWorship", ...).
QString bibleSourceLabel(BibleVersionSource source);

// One version: its abbreviation, tinted while active. A tap acts 250 ms late; a second tap
// within that time makes the two one double tap.
class BibleVersionRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTapWindowMs = 250;
    static constexpr int kHeight = 30;

    BibleVersionRow(bool isDark, BibleVersion version, bool active, std::function<void()> onTap,
        std::function<void()> onDoubleTap, QWidget* parent = nullptr);

    const BibleVersion& version() const { return m_version; }
    bool isActive() const { return m_active; }
    void setActive(bool active);
    bool tapPending() const { return m_timer && m_timer->isActive(); }
    void handleTap();
    static QString tooltipFor(const BibleVersion& version);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_isDark;
    BibleVersion m_version;
    bool m_active;
    bool m_hovered = false;
    std::function<void()> m_onTap;
    std::function<void()> m_onDoubleTap;
    std::unique_ptr<ClockTimer> m_timer;
};

// The EasyWorship sync control under the list.
class EwbSyncRow : public QWidget {
    Q_OBJECT
public:
    EwbSyncRow(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);

    QString messageText() const;
    // The message as drawn: a word wider than the column ends in "…" instead of being cut.
    QString shownMessageText() const;
    bool isBusy() const { return m_busy; }
    ContextIconButton* syncButton() const { return m_sync; }
    ContextIconButton* overrideButton() const { return m_override; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kButtonsBelowWidth = 130;

    void refresh();
    void fitMessage();

    ProviderContainer& m_container;
    QBoxLayout* m_layout;
    bool m_isDark;
    bool m_busy = false;
    QLabel* m_message;
    QString m_fullMessage;
    ContextIconButton* m_sync;
    ContextIconButton* m_override;
    AppSpinner* m_spinner;
    ProviderSubscription m_sub;
};

// The third column: the versions to read in, a sync row and the local-only note. A tap on a
// version reloads the open chapter in it and restages the current verse in preview; a double
// tap sends it live.
class BibleVersionsColumn : public QWidget {
    Q_OBJECT
public:
    enum class Body { loading, failed, empty, list };

    BibleVersionsColumn(ProviderContainer& container, bool isDark, QWidget* parent = nullptr);

    Body body() const { return m_body; }
    QString bodyText() const;
    QList<BibleVersionRow*> rows() const { return m_rows; }
    EwbSyncRow* syncRow() const { return m_syncRow; }
    // The abbreviation shown active.
    QString activeAbbreviation() const;

    QCoro::Task<void> switchAndRestage(QString abbreviation, bool goLive);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void reload();
    void showVersions(const QList<BibleVersion>& versions);
    void refreshActive();

    ProviderContainer& m_container;
    bool m_isDark;
    Body m_body = Body::loading;
    QList<BibleVersion> m_versions;
    QStackedLayout* m_stack;
    QLabel* m_message;
    QWidget* m_spinnerBox;
    QScrollArea* m_scroll;
    QWidget* m_listBox;
    QVBoxLayout* m_listLayout;
    QList<BibleVersionRow*> m_rows;
    EwbSyncRow* m_syncRow;
    int m_loadSeq = 0;
    ProviderSubscription m_versionsSub;
    ProviderSubscription m_selectedSub;
    ProviderSubscription m_versesSub;
};
