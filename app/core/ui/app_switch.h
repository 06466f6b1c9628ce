#pragma once

#include <QAbstractButton>

// An on/off switch with a sliding knob: checked is on.
class AppSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit AppSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(44, 24); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
