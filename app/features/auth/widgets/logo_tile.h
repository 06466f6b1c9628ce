#pragma once

#include <QWidget>

// The product's logo on its sky tile: 96 × 96, corners rounded at 24, the mark at 56 × 56 in
// white. The login page lifts it with a soft sky shadow; the widget then keeps room for it.
class LogoTile : public QWidget {
    Q_OBJECT
public:
    static constexpr auto kLogoAsset = "assets/images/logos/orlinde-logo.svg";
    static constexpr int kTileSize = 96;

    explicit LogoTile(bool withShadow = false, QWidget* parent = nullptr);

    bool hasShadow() const { return m_withShadow; }
    // The tile inside the widget (the shadow's room around it).
    QRect tileRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_withShadow;
};
