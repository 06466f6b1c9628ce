#pragma once

#include "platform/state/provider_container.h"

#include <QRgb>
#include <QWidget>

class QLabel;
class QScrollArea;
class UsageRing;
class StorageBar;

// The profile branch's page: greets the signed-in user and shows the two quotas the service
// keeps, this month's transcription time as a ring and the background-image storage as a bar.
// It only displays the user record, and follows every new record of it.
class ProfilePage : public QWidget {
    Q_OBJECT
public:
    // The content column is at most this wide on a wide window, else the narrow width.
    static constexpr int kWideMinWindowWidth = 760;
    static constexpr int kWideMaxContentWidth = 960;
    static constexpr int kNarrowMaxContentWidth = 520;
    static constexpr int kAppBarHeight = 56;

    explicit ProfilePage(ProviderContainer& container, QWidget* parent = nullptr);

    // What is shown (for tests).
    QWidget* appBar() const { return m_appBar; }
    QWidget* contentColumn() const { return m_column; }
    QLabel* nameLabel() const { return m_name; }
    QLabel* emailLabel() const { return m_email; }
    QLabel* resetLabel() const { return m_reset; }
    QLabel* storagePercentLabel() const { return m_storagePercent; }
    QLabel* storageAmountLabel() const { return m_storageAmount; }
    UsageRing* usageRing() const { return m_ring; }
    StorageBar* storageBar() const { return m_storageBar; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildUsageCard();
    QWidget* buildStorageCard();
    void refresh();
    void applyThemeColours();
    void updateLayoutForWidth();

    ProviderContainer& m_container;
    ProviderSubscription m_subscription;
    QWidget* m_appBar = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_column = nullptr;
    QLabel* m_welcome = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_email = nullptr;
    QLabel* m_usageTitle = nullptr;
    UsageRing* m_ring = nullptr;
    QLabel* m_reset = nullptr;
    QLabel* m_storageTitle = nullptr;
    QLabel* m_storagePercent = nullptr;
    StorageBar* m_storageBar = nullptr;
    QLabel* m_storageAmount = nullptr;
    bool m_hasResetMoment = false;
    QRgb m_storageGrade = 0;
    int m_themeShown = -1; // -1 before the first styling, else 0 light, 1 dark
};

// The storage card's thin bar, filled to the fraction in the grade colour.
class StorageBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 8;

    explicit StorageBar(QWidget* parent = nullptr);
    void setFraction(double fraction);
    double fraction() const { return m_fraction; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_fraction = 0;
};
