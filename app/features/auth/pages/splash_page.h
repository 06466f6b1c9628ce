#pragma once

#include <QWidget>

class BouncingDotsLoader;
class QLabel;

// Shown while the stored session is checked: the logo tile, the product name and the waiting
// dots, centred.
class SplashPage : public QWidget {
    Q_OBJECT
public:
    explicit SplashPage(QWidget* parent = nullptr);

    QLabel* nameLabel() const { return m_name; }
    BouncingDotsLoader* loader() const { return m_loader; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    QLabel* m_name;
    BouncingDotsLoader* m_loader;
};
