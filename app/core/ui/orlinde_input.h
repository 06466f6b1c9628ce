#pragma once

#include "core/style/app_typography.h"

#include <QLineEdit>
#include <QPointer>
#include <QRgb>
#include <functional>
#include <optional>

class AppIcon;
class FocusNode;
class QHBoxLayout;
class TextEditingController;

// The line edit inside OrlindeInput: bare (the input draws the frame), and it draws the
// controller's ghost text right after the whole typed text, wherever the caret is.
class GhostLineEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit GhostLineEdit(QWidget* parent = nullptr);

    QString ghostText() const { return m_ghost; }
    void setGhostText(const QString& ghost);
    QRgb ghostColor() const { return m_ghostColor; }
    void setGhostColor(QRgb color);
    // Where the ghost is drawn (empty without a ghost), in widget coordinates.
    QRectF ghostRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_ghost;
    QRgb m_ghostColor = 0;
};

enum class TextInputAction { next, search, done };

// The single-line text field of every search box and small form field: a rounded, filled box
// with a 1 px outline that stays the same while focused, an optional prefix icon and suffix.
// The caller owns the controller and, when given, the focus node.
class OrlindeInput : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString hintText = {};
        TextEditingController* controller = nullptr;
        FocusNode* focusNode = nullptr;
        TextInputAction textInputAction = TextInputAction::next;
        QString prefixIconAsset = {};
        QWidget* suffix = nullptr;
        std::function<void(const QString&)> onChanged = {};
        std::function<void(const QString&)> onSubmitted = {};
        std::function<void()> onEditingComplete = {};
        std::optional<int> width = std::nullopt;
        std::optional<QRgb> color = std::nullopt;
        std::optional<TextStyle> style = std::nullopt;
    };

    static constexpr double kRadius = 12;
    static constexpr int kPaddingH = 12;
    static constexpr int kPaddingV = 8;
    static constexpr int kPrefixLeft = 10;
    static constexpr int kPrefixGap = 6;
    static constexpr int kPrefixSize = 16;

    explicit OrlindeInput(Params params, QWidget* parent = nullptr);
    ~OrlindeInput() override;

    GhostLineEdit* lineEdit() const { return m_edit; }
    TextEditingController* controller() const { return m_params.controller; }
    // The node in effect: the caller's, or the input's own (created when first needed).
    FocusNode* focusNode();
    // Replaces the caller's node; the input's own node, if any, is deleted.
    void setFocusNode(FocusNode* node);

    // The outline colour and width as drawn now.
    QRgb outlineColor() const;
    double outlineWidth() const { return 1.0; }
    QRgb textColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isDark() const;
    void restyle();
    void syncFromController();
    void bindFocus();
    void submit();

    Params m_params;
    GhostLineEdit* m_edit;
    AppIcon* m_prefix = nullptr;
    FocusNode* m_ownFocus = nullptr;
    QPointer<FocusNode> m_boundFocus;
    bool m_syncing = false;
};
