#pragma once

#include "core/ui/scrim_card.h"
#include "core/ui/unsaved_changes_alert.h"
#include "features/display_settings/models/display_settings.h"
#include "features/media/models/picked_background.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

class AudioSection;
class ColorPickerPopover;
class DevicesTab;
class DisplayPanel;
class ElidedLabel;
class ProviderContainer;
class QLabel;
class QPushButton;
class ShortcutsTab;

// A question with Cancel and Continue over the dimmed window. Any other way out (a click outside,
// Escape) answers no. It deletes itself once answered.
class ConfirmAlert : public ScrimCard {
    Q_OBJECT
public:
    struct Params {
        QString title;
        QString message;
        QString cancelLabel = QStringLiteral("Cancel");
        QString confirmLabel = QStringLiteral("Continue");
        std::function<void(bool)> onAnswer;
    };

    static ConfirmAlert* open(QWidget* context, Params params);
    // Answers once; later calls do nothing.
    void answer(bool yes);

    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* confirmButton() const { return m_confirm; }

protected:
    void restyle() override;

private:
    ConfirmAlert(QWidget* window, Params params);

    Params m_params;
    QLabel* m_title;
    QLabel* m_message;
    QPushButton* m_cancel;
    QPushButton* m_confirm;
    bool m_answered = false;
};

// The small centred dialog holding the background colour picker. Its barrier is transparent (the
// window behind stays as it is) and a click on it closes the dialog.
class BgColorDialog : public QWidget {
    Q_OBJECT
public:
    BgColorDialog(QRgb start, std::function<void(QRgb)> onPick, QWidget* parent);
    ColorPickerPopover* picker() const { return m_picker; }
    QWidget* card() const { return m_card; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reposition();

    QWidget* m_card;
    ColorPickerPopover* m_picker;
};

// The settings window: a card over the dimmed main window with the Display, Audio and
// Shortcuts tabs, editing a working copy that only Save writes. Cancel drops the working copy;
// a click outside, Escape or the close icon ask first when it holds unsaved changes. It lives
// inside the window it covers (no window of its own, no nested loop), so a click outside the card
// reaches it and closes it.
class SettingsModal : public QWidget {
    Q_OBJECT
public:
    using BackgroundPicker
        = std::function<QCoro::Task<std::optional<PickedBackground>>(QWidget* context)>;
    static constexpr int kMaxWidth = 900;
    static constexpr int kMaxHeight = 680;
    static constexpr int kWindowMargin = 24;
    static constexpr int kRadius = 16;
    static constexpr int kHeaderHeight = 56;
    static constexpr int kFooterHeight = 60;
    static constexpr int kSidebarWidth = 180;
    static constexpr auto kDefaultMic = "__default__";
    static constexpr auto kDefaultEngine = "cloud1";
    static constexpr auto kRestartTitle = "Change while recording?";
    static constexpr auto kRestartMessage
        = "These audio changes will stop and restart your transcription so the new choice takes "
          "effect immediately. Your session continues \u2014 only the audio pipeline reconnects.";
    static constexpr auto kSavedMessage = "Settings saved";
    // The Devices tab's switch and address are the service's and apply when changed, so that tab
    // offers no Save, Cancel or Reset of its own.
    static constexpr int kDevicesTab = 3;
    static constexpr auto kAppliesAtOnceMessage = "Changes on this tab apply at once";
    static constexpr auto kAppliesAtOnceWithDraftMessage
        = "Changes on this tab apply at once — other tabs have unsaved changes";
    static constexpr auto kFailedMessage = "Couldn't save settings \u2014 please try again";

    // Opens it over the window of `context`; null without a context. The Display tab picks
    // backgrounds with `pickBackground`, or with the library's picker when none is given.
    static SettingsModal* open(QWidget* context, ProviderContainer& container,
        bool autoOpenBgColorPicker = false, BackgroundPicker pickBackground = {});

    // The state of the window.
    int tab() const { return m_tab; }
    const DisplaySettings& saved() const { return m_saved; }
    const DisplaySettings& draft() const { return m_draft; }
    QString savedEngine() const { return m_savedEngine; }
    QString draftEngine() const { return m_draftEngine; }
    QString savedMicLabel() const { return m_savedMicLabel; }
    QString draftMicLabel() const { return m_draftMicLabel; }
    QString draftRecordingPath() const { return m_draftRecording; }
    bool isSaving() const { return m_saving; }
    bool isAudioDirty() const;
    bool isDirty() const;
    bool isClosed() const { return m_closed; }

    // The Audio tab's callbacks.
    void setDraftEngine(const QString& engine);
    void setDraftMicLabel(const QString& label);
    void setDraftRecordingPath(const QString& path);
    void selectTab(int index);
    // Closes without saving (Cancel, or a discard confirmed): `closed` is emitted once and the
    // window is deleted on the next loop turn.
    void dismiss();
    // A click outside, Escape or the close icon: closes at once without unsaved changes, and
    // otherwise asks whether to keep editing, discard or save.
    void requestClose();

    QWidget* card() const { return m_card; }
    ElidedLabel* statusLabel() const { return m_status; }
    QPushButton* resetButton() const { return m_reset; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* saveButton() const { return m_save; }
    QPushButton* closeButton() const { return m_close; }
    QWidget* sidebarItem(int index) const { return m_sidebar[index]; }
    // The shown tab's panel (the others are null).
    DisplayPanel* displayPanel() const;
    AudioSection* audioSection() const;
    ShortcutsTab* shortcutsTab() const;
    DevicesTab* devicesTab() const;
    BgColorDialog* bgColorDialog() const { return m_bgDialog; }
    ConfirmAlert* restartQuestion() const { return m_question; }
    UnsavedChangesAlert* unsavedQuestion() const { return m_unsavedQuestion; }

    // The status line's text for the state.
    QString statusText() const;

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    SettingsModal(QWidget* window, ProviderContainer& container, BackgroundPicker pickBackground);

    void patch(const DisplaySettings& settings);
    void openBgColorPicker();
    void onReset();
    void onSave();
    QCoro::Task<void> save(bool restart);
    void reposition();
    void showTab();
    void refresh();

    ProviderContainer& m_container;
    int m_tab = 0;
    DisplaySettings m_saved;
    DisplaySettings m_draft;
    QString m_savedEngine;
    QString m_draftEngine;
    QString m_savedMicLabel;
    QString m_draftMicLabel;
    // The recording played instead of the microphone; empty: the microphone.
    QString m_savedRecording;
    QString m_draftRecording;
    bool m_saving = false;
    bool m_closed = false;
    bool m_dark = false;

    QWidget* m_card = nullptr;
    QWidget* m_panelSlot = nullptr;
    std::array<QWidget*, 4> m_sidebar {};
    ElidedLabel* m_status = nullptr;
    QPushButton* m_reset = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
    QWidget* m_saveRing = nullptr;
    QPushButton* m_close = nullptr;
    QPointer<DisplayPanel> m_displayPanel;
    QPointer<AudioSection> m_audioSection;
    QPointer<QWidget> m_audioPage;
    QPointer<ShortcutsTab> m_shortcutsTab;
    QPointer<DevicesTab> m_devicesTab;
    QPointer<BgColorDialog> m_bgDialog;
    QPointer<ConfirmAlert> m_question;
    QPointer<UnsavedChangesAlert> m_unsavedQuestion;
    BackgroundPicker m_pickBackground;
};
