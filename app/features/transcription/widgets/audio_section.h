#pragma once

#include "platform/state/provider.h"
#include "platform/state/provider_container.h"

#include <QCoroTask>
#include <QList>
#include <QScrollArea>
#include <deque>
#include <functional>
#include <optional>

class AppSwitch;
class ElidedLabel;
class OrlindeDropdown;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QPushButton;

// Asks the operator for a recording to play instead of the microphone: the path of the chosen
// file, or none when the picker was dismissed.
using RecordingFilePicker = std::function<QCoro::Task<std::optional<QString>>(QWidget* context)>;
// A file dialog for WAV files; tests override it.
extern const ValueProvider<RecordingFilePicker> recordingFilePickerProvider;

// The Audio tab's content: the microphone (with a re-scan), or a recording played in its place,
// and the transcription engine. It shows the settings window's working copy and reports choices
// through its callbacks; it keeps nothing of its own.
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
        // The recording played instead of the microphone; empty: the microphone.
        QString recordingPath = {};
        std::function<void(const QString&)> onRecordingPathChanged = {};
    };

    AudioSection(ProviderContainer& container, Params params, QWidget* parent = nullptr);

    // New inputs from the window's working copy.
    void setEngine(const QString& engine);
    void setMicLabel(const QString& micLabel);
    void setRecordingPath(const QString& path);

    OrlindeDropdown* micDropdown() const { return m_mic; }
    OrlindeDropdown* engineDropdown() const { return m_engine; }
    QPushButton* rescanButton() const { return m_rescan; }
    QLabel* permissionCaption() const { return m_permission; }
    AppSwitch* recordingSwitch() const { return m_recordingSwitch; }
    QPushButton* chooseRecordingButton() const { return m_chooseRecording; }
    ElidedLabel* recordingFileLabel() const { return m_recordingFile; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // A row's label and its field, side by side or the label above.
    struct LabelledRow {
        QLabel* label = nullptr;
        QBoxLayout* row = nullptr;
        QHBoxLayout* field = nullptr;
    };
    LabelledRow* labelledRow(QLabel* label);
    void layOutRows();

    void refresh();
    QCoro::Task<void> pickRecording();

    ProviderContainer& m_container;
    Params m_params;
    OrlindeDropdown* m_mic;
    OrlindeDropdown* m_engine;
    QPushButton* m_rescan;
    QLabel* m_permission;
    AppSwitch* m_recordingSwitch;
    QPushButton* m_chooseRecording;
    ElidedLabel* m_recordingFile;
    bool m_picking = false;
    // Stable addresses: the constructor fills each row through the pointer it is handed.
    std::deque<LabelledRow> m_rows;
    // Captions that line up with the fields beside the labels.
    QList<QWidget*> m_indented;
    bool m_stacked = false;
    bool m_laidOut = false;
    ProviderSubscription m_subscription;
};
