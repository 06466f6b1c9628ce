#pragma once

#include "platform/state/provider_container.h"

#include <QScrollArea>
#include <functional>

class OrlindeDropdown;
class QLabel;
class QPushButton;

// The Audio tab's content: the microphone (with a re-scan) and the transcription engine. It
// shows the settings window's working copy and reports choices through its callbacks; it keeps
// nothing of its own.
class AudioSection : public QScrollArea {
    Q_OBJECT
public:
    static constexpr auto kDefaultMic = "__default__";
    static constexpr int kLabelWidth = 120;
    static constexpr int kMicWidth = 260;
    static constexpr int kEngineWidth = 320;
    // How far a narrow window may shrink the two dropdowns.
    static constexpr int kDropdownMinWidth = 120;
    static constexpr int kRescanSize = 32;

    struct Params {
        QString engine = QStringLiteral("cloud1");
        std::function<void(const QString&)> onEngineChanged = {};
        QString micLabel = QString::fromLatin1(kDefaultMic);
        std::function<void(const QString&)> onMicLabelChanged = {};
    };

    AudioSection(ProviderContainer& container, Params params, QWidget* parent = nullptr);

    // New inputs from the window's working copy.
    void setEngine(const QString& engine);
    void setMicLabel(const QString& micLabel);

    OrlindeDropdown* micDropdown() const { return m_mic; }
    OrlindeDropdown* engineDropdown() const { return m_engine; }
    QPushButton* rescanButton() const { return m_rescan; }
    QLabel* permissionCaption() const { return m_permission; }

private:
    void refresh();

    ProviderContainer& m_container;
    Params m_params;
    OrlindeDropdown* m_mic;
    OrlindeDropdown* m_engine;
    QPushButton* m_rescan;
    QLabel* m_permission;
    ProviderSubscription m_subscription;
};
