#pragma once

#include "platform/state/provider_container.h"

#include <QWidget>

class QPushButton;
class SystemInfoPill;

// The administration frame: the People / Events switch above the page the router shows.
class AdminShell : public QWidget {
    Q_OBJECT
public:
    AdminShell(ProviderContainer& container, QWidget* child, QWidget* parent = nullptr);
    ~AdminShell() override;

    QWidget* child() const { return m_child; }

    // The switch itself, built with the location it shows.
    class AdminTabBar : public QWidget {
    public:
        AdminTabBar(ProviderContainer& container, QWidget* parent = nullptr);
        // "/admin/events" and anything under it selects "Events"; all else "People".
        static QString selectedValue(const QString& location);
        void setLocation(const QString& location);
        QPushButton* segment(int index) const { return m_segments[index]; }
        void pick(const QString& value);

    protected:
        void changeEvent(QEvent* event) override;

    private:
        void restyle();
        ProviderContainer& m_container;
        QString m_location;
        QPushButton* m_segments[2] {};
    };

    AdminTabBar* tabBar() const { return m_tabBar; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ProviderContainer& m_container;
    AdminTabBar* m_tabBar = nullptr;
    QWidget* m_child = nullptr;
    QMetaObject::Connection m_locationConnection;
};

// One line above the people page: the models of detection and transcription and whether their
// keys are loaded; the service's environment on hover.
class SystemInfoStrip : public QWidget {
    Q_OBJECT
public:
    SystemInfoStrip(ProviderContainer& container, QWidget* parent = nullptr);
    ~SystemInfoStrip() override;

    QString statusText() const;
    SystemInfoPill* pill(int index) const { return m_pills[index]; }

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void restyle();

    ProviderContainer& m_container;
    class QLabel* m_status = nullptr;
    QWidget* m_pillRow = nullptr;
    SystemInfoPill* m_pills[2] {};
    ProviderSubscription m_subscription;
};

// A dot (green when the key is loaded, amber when not), "Label: " and the value, or
// "(missing)" in amber.
class SystemInfoPill : public QWidget {
    Q_OBJECT
public:
    explicit SystemInfoPill(const QString& label, QWidget* parent = nullptr);
    void setValue(const QString& value, bool keyLoaded);
    QString value() const { return m_value; }
    bool keyLoaded() const { return m_keyLoaded; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_label;
    QString m_value;
    bool m_keyLoaded = false;
};
