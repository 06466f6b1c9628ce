#pragma once

#include "platform/state/provider_container.h"

#include <QImage>
#include <QRgb>
#include <QWidget>
#include <functional>
#include <vector>

class ElidedLabel;
class QLabel;
class QVariantAnimation;

// The round avatar of the drawer's account header: the picture at the user's avatar address
// (http or https only) once it has loaded, else the first letter of the first name, or "?".
class AvatarCircle : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRadius = 22;

    explicit AvatarCircle(ProviderContainer& container, QWidget* parent = nullptr);

    void setUser(const QString& avatarAddress, const QString& firstName);
    // The address the circle shows or waits for; empty when it shows the letter.
    QString imageAddress() const { return m_address; }
    QString letter() const { return m_letter; }
    bool showsImage() const { return !m_image.isNull(); }

    static bool isLoadableAddress(const QString& address);

    QSize sizeHint() const override { return {2 * kRadius, 2 * kRadius}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void takeImage();

    ProviderContainer& m_container;
    QString m_address;
    QString m_letter;
    QImage m_image;
};

// One entry of the drawer: the icon at 20 px and the label; the current branch's entry in sky,
// bold, on a faint sky row.
class DrawerItem : public QWidget {
    Q_OBJECT
public:
    DrawerItem(const QString& iconAsset, const QString& label, QWidget* parent = nullptr);

    QString label() const { return m_label; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    void setDark(bool dark);

    QSize sizeHint() const override;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_iconAsset;
    QString m_label;
    bool m_selected = false;
    bool m_dark = true;
    bool m_hovered = false;
};

// The navigation drawer's panel: the account, one entry per branch, the version and sign-out.
class NavDrawer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 304;

    struct Entry {
        int branch;
        QString label;
        QString iconAsset;
    };

    NavDrawer(ProviderContainer& container, QWidget* parent = nullptr);

    // The entries in display order and the branch shown now.
    void setEntries(const std::vector<Entry>& entries, int currentBranch);
    const std::vector<DrawerItem*>& items() const { return m_items; }
    DrawerItem* signOutItem() const { return m_signOut; }
    AvatarCircle* avatar() const { return m_avatar; }
    ElidedLabel* nameLabel() const { return m_name; }
    ElidedLabel* emailLabel() const { return m_email; }
    QLabel* versionLabel() const { return m_version; }

    // "Orlinde · <version without its build>", or "Orlinde" alone without a version.
    static QString versionLine(const QString& version);

signals:
    void branchChosen(int branch);
    void signOutChosen();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refreshAccount();
    void restyle();

    ProviderContainer& m_container;
    std::vector<ProviderSubscription> m_subscriptions;
    QWidget* m_header;
    AvatarCircle* m_avatar;
    ElidedLabel* m_name;
    ElidedLabel* m_email;
    QWidget* m_itemsBox;
    std::vector<DrawerItem*> m_items;
    std::vector<int> m_branches;
    QLabel* m_version;
    QWidget* m_divider;
    DrawerItem* m_signOut;
};

// The drawer over the shell: a scrim that closes it when clicked, and the panel sliding in
// from the left edge.
class DrawerOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSlideMs = 250;

    DrawerOverlay(NavDrawer* drawer, QWidget* parent);

    NavDrawer* drawer() const { return m_drawer; }
    bool isOpen() const { return m_open; }
    void open();
    void close();
    // How far the panel is out, 0 (hidden) to 1 (fully open).
    double position() const { return m_position; }
    QVariantAnimation* slide() const { return m_slide; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();

    NavDrawer* m_drawer;
    QVariantAnimation* m_slide;
    double m_position = 0;
    bool m_open = false;
};
