#pragma once

#include "core/config/routes.h"

#include <QWidget>

class QLabel;

// Stands where a page of a later part of the program will be: it names the page and says that
// this build does not have it, rather than pretending.
class ComingLaterPage : public QWidget {
    Q_OBJECT
public:
    explicit ComingLaterPage(AppPage page, QWidget* parent = nullptr);

    AppPage page() const { return m_page; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }

    static QString titleFor(AppPage page);
    static QString messageFor(AppPage page);

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    AppPage m_page;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
};
