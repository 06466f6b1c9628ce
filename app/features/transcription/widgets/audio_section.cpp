/*
 * Builds the audio settings tab: microphone, recording file and transcription engine. The values
 * shown live in m_params and in the microphone selector's state, and refresh() copies them into
 * the widgets. A user's choice does not change m_params; it goes out through a callback, and the
 * owner brings the new value back with setEngine(), setMicLabel() or setRecordingPath(). Rows made
 * by labelledRow() are rearranged by layOutRows() whenever the width crosses a limit.
 */
#include "features/transcription/widgets/audio_section.h"

#include "core/async/async.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_switch.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/elided_label.h"
#include "core/ui/orlinde_dropdown.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/text_scale.h"
#include "features/transcription/models/audio_settings.h"
#include "features/transcription/providers/mic_selector.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel* rowLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // The same width for every label lines the fields up; layOutRows() counts on it when it
    // indents the widgets that have no label.
    label->setFixedWidth(AudioSection::kLabelWidth);
    TextScale::applyStyle(label, AppTypography::label({.fontSize = 14, .fontWeight = 600}));
    return label;
}

QLabel* caption(const QString& text, bool dark, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    TextScale::applyStyle(
        label, AppTypography::caption({.color = dark ? AppColors::slate400 : AppColors::slate500}));
    return label;
}

// A dropdown as wide as its row allows, up to `width`: a narrow window shrinks it (its text
// cut short) rather than scroll the tab sideways.
void fitToRow(QWidget* dropdown, int width)
{
    dropdown->setMinimumWidth(AudioSection::kDropdownMinWidth);
    dropdown->setMaximumWidth(width);
    // Only the horizontal policy changes, so the dropdown keeps its own rule for its height.
    dropdown->setSizePolicy(QSizePolicy::Expanding, dropdown->sizePolicy().verticalPolicy());
}

// Opens the dialog without blocking the event loop and resumes when it finishes. The dialog
// deletes itself on closing, so it is reached through a QPointer afterwards. Cancelling, a dialog
// that is gone and an empty selection all give nullopt, which the caller treats as no choice.
QCoro::Task<std::optional<QString>> pickRecordingWithDialog(QWidget* context)
{
    QPointer<QFileDialog> dialog = new QFileDialog(
        context ? context->window() : nullptr, QStringLiteral("Choose a recording"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(QStringLiteral("WAV recordings (*.wav)"));
    dialog->open();
    const int chosen = co_await qCoro(dialog.data(), &QFileDialog::finished);
    if (!dialog || chosen != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().constFirst();
}

} // namespace

// Keeps the choice of dialog out of AudioSection, which knows only a function that takes a widget
// and yields an optional path. It is read anew for every pick.
const ValueProvider<RecordingFilePicker> recordingFilePickerProvider {"recordingFilePickerProvider",
    [](Ref&) { return RecordingFilePicker(&pickRecordingWithDialog); }};

AudioSection::AudioSection(ProviderContainer& container, Params params, QWidget* parent)
    : QScrollArea(parent)
    , m_container(container)
    , m_params(std::move(params))
{
    setObjectName(QStringLiteral("audioSection"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    const bool dark = AppThemeApplier::isDark(parent ? parent : content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(10);

    auto* micRow = labelledRow(rowLabel(QStringLiteral("Microphone"), content));
    m_mic = new OrlindeDropdown(
        {.onChanged =
                [this](const QVariant& value) {
                    const QString label = value.toString();
                    // Reports real changes only. m_params.micLabel stays as it is until the owner
                    // calls setMicLabel().
                    if (label != m_params.micLabel && m_params.onMicLabelChanged)
                        m_params.onMicLabelChanged(label);
                }},
        content);
    m_mic->setObjectName(QStringLiteral("micDropdown"));
    fitToRow(m_mic, kMicWidth);
    micRow->field->addWidget(m_mic, 1);
    m_rescan = makeButton(ButtonVariant::outlined, QString(), content);
    {
        const qreal dpr = 2;
        // 16 x 16 logical pixels on a 32 x 32 pixmap, so the icon has detail to spare on a
        // high-density screen.
        QPixmap pixmap(QSize(16, 16) * dpr);
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        AppIcon::paintIcon(painter, QRectF(0, 0, 16, 16),
            QStringLiteral("assets/images/icons/mingcute--refresh-2-line.svg"),
            dark ? AppColors::slate200 : AppColors::slate700, dpr);
        // Painting has to end before the pixmap is copied into the icon.
        painter.end();
        m_rescan->setIcon(QIcon(pixmap));
        m_rescan->setIconSize(QSize(16, 16));
    }
    m_rescan->setObjectName(QStringLiteral("rescanMicrophones"));
    setButtonFixedSize(m_rescan, QSize(kRescanSize, kRescanSize));
    AppTooltip::attach(m_rescan, QStringLiteral("Re-scan microphones"));
    connect(m_rescan, &QPushButton::clicked, this, [this] {
        // Nothing is redrawn here: the selector's new state comes back through the subscription
        // made at the end of the constructor.
        launch(m_container.read(micSelectorProvider).refresh(), QStringLiteral("mic-rescan"));
    });
    micRow->field->addWidget(m_rescan);
    micRow->field->addStretch(0);
    column->addLayout(micRow->row);

    m_permission = caption(QStringLiteral("Microphone permission not granted yet \u2014 devices "
                                          "will appear after the first Start."),
        dark, content);
    m_permission->setObjectName(QStringLiteral("micPermissionCaption"));
    m_indented.append(m_permission);
    column->addWidget(m_permission);

    // A recording in place of the microphone, so an operator can rehearse from a file.
    auto* recordingRow = labelledRow(rowLabel(QStringLiteral("Recording"), content));
    m_recordingSwitch = new AppSwitch(content);
    m_recordingSwitch->setObjectName(QStringLiteral("recordingSwitch"));
    // Listens to clicked and not toggled, because refresh() calls setChecked(), which emits
    // toggled but never clicked. With toggled, every redraw that changes the switch would act like
    // a user's choice.
    connect(m_recordingSwitch, &QAbstractButton::clicked, this, [this](bool on) {
        if (!on) {
            if (!m_params.recordingPath.isEmpty() && m_params.onRecordingPathChanged)
                m_params.onRecordingPathChanged(QString());
            // The click has already flipped the switch; this sets it back to what
            // m_params.recordingPath says, which is still on if the owner kept the path.
            refresh();
            return;
        }
        // On only once a file is chosen.
        refresh();
        launch(pickRecording(), QStringLiteral("settings-recording-picker"));
    });
    recordingRow->field->addWidget(m_recordingSwitch);
    auto* recordingText
        = new QLabel(QStringLiteral("Use a recording instead of a microphone"), content);
    recordingText->setWordWrap(true);
    TextScale::applyStyle(recordingText, AppTypography::label({.fontSize = 14}));
    recordingRow->field->addWidget(recordingText, 1);
    column->addLayout(recordingRow->row);

    auto* fileRow = labelledRow(rowLabel(QString(), content));
    m_recordingFile = new ElidedLabel(QString(), content);
    m_recordingFile->setObjectName(QStringLiteral("recordingFile"));
    // Attached with an empty text so that refresh() finds a tooltip to fill through
    // AppTooltip::of().
    AppTooltip::attach(m_recordingFile, QString());
    TextScale::applyStyle(m_recordingFile,
        AppTypography::caption({.color = dark ? AppColors::slate400 : AppColors::slate500}));
    m_recordingFile->setMaximumWidth(kMicWidth);
    fileRow->field->addWidget(m_recordingFile, 1);
    m_chooseRecording
        = makeButton(ButtonVariant::outlined, QStringLiteral("Choose file\u2026"), content);
    m_chooseRecording->setObjectName(QStringLiteral("chooseRecording"));
    setButtonFixedHeight(m_chooseRecording, kRescanSize);
    connect(m_chooseRecording, &QPushButton::clicked, this,
        [this] { launch(pickRecording(), QStringLiteral("settings-recording-picker")); });
    fileRow->field->addWidget(m_chooseRecording);
    fileRow->field->addStretch(0);
    column->addLayout(fileRow->row);
    auto* noteRow = labelledRow(rowLabel(QString(), content));
    noteRow->field->addWidget(
        caption(QStringLiteral("A 16-bit WAV file, played in real time as if it "
                               "were spoken into the microphone."),
            dark, content),
        1);
    column->addLayout(noteRow->row);

    auto* engineRow = labelledRow(rowLabel(QStringLiteral("Transcription"), content));
    QList<DropdownItem> engines;
    // The id is what is stored and reported, the label only what is shown.
    for (const auto& [id, label] : knownTranscriptionEngines())
        engines.append({.value = id, .text = label});
    m_engine
        = new OrlindeDropdown({.items = engines,
                                  .onChanged =
                                      [this](const QVariant& value) {
                                          const QString id = value.toString();
                                          if (id != m_params.engine && m_params.onEngineChanged)
                                              m_params.onEngineChanged(id);
                                      }},
            content);
    m_engine->setObjectName(QStringLiteral("engineDropdown"));
    fitToRow(m_engine, kEngineWidth);
    engineRow->field->addWidget(m_engine, 1);
    engineRow->field->addStretch(0);
    column->addLayout(engineRow->row);
    auto* note
        = caption(QStringLiteral("US English, with a model of sermons built with the program."),
            dark, content);
    m_indented.append(note);
    column->addWidget(note);
    column->addStretch(1);
    setWidget(content);
    // Comes after every row and indented widget has been added, since a later call returns early
    // while the width stays on the same side of the limit.
    layOutRows();

    // Devices and the permission can change at any time after this, so the section redraws on each
    // change; the direct refresh() below fills the widgets the first time.
    m_subscription = container.listen(micSelectorProvider, this, [this] { refresh(); });
    refresh();
}

// Adds a row with an empty field layout for the caller to fill. The row's layout has no parent
// until the caller adds it to the column. The returned pointer leads into m_rows, and the
// constructor is done with each row before it asks for the next.
AudioSection::LabelledRow* AudioSection::labelledRow(QLabel* label)
{
    auto& added = m_rows.emplace_back();
    added.label = label;
    added.row = new QBoxLayout(QBoxLayout::LeftToRight);
    added.row->setSpacing(8);
    added.row->addWidget(label);
    added.field = new QHBoxLayout;
    added.field->setSpacing(8);
    added.row->addLayout(added.field, 1);
    return &added;
}

// Beside a narrow window the labels go above their fields, so the fields keep their words
// (the longest engine name, "No file chosen") instead of being cut.
void AudioSection::layOutRows()
{
    // The room a row needs side by side: the label, the gap of 8, the engine dropdown at its full
    // width and 8 more. One pixel less and the labels go on top.
    const bool stacked = viewport()->width() < kLabelWidth + 8 + kEngineWidth + 8;
    // Resizing calls this constantly, so it works only when the arrangement changes. m_laidOut
    // lets the first call through even if m_stacked already has the right value.
    if (stacked == m_stacked && m_laidOut)
        return;
    m_stacked = stacked;
    m_laidOut = true;
    for (const LabelledRow& row : m_rows) {
        row.row->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        row.row->setSpacing(stacked ? 4 : 8);
        // A row without a label only indents its field beside the labels.
        row.label->setVisible(!stacked || !row.label->text().isEmpty());
    }
    // The left margin equals the label's width plus the row's gap, so these captions start where
    // the fields do; stacked, the fields start at the left edge and so do they.
    for (QWidget* indented : m_indented)
        indented->setContentsMargins(stacked ? 0 : kLabelWidth + 8, 0, 0, 0);
}

void AudioSection::resizeEvent(QResizeEvent* event)
{
    // The base class goes first, so the scroll area has handled its new size before the viewport
    // is measured.
    QScrollArea::resizeEvent(event);
    layOutRows();
}

// Like the two setters below, this takes a value in from the owner: it replaces the stored one and
// redraws, without calling a callback itself.
void AudioSection::setEngine(const QString& engine)
{
    m_params.engine = engine;
    refresh();
}

void AudioSection::setMicLabel(const QString& micLabel)
{
    m_params.micLabel = micLabel;
    refresh();
}

void AudioSection::setRecordingPath(const QString& path)
{
    m_params.recordingPath = path;
    refresh();
}

// Runs the picker and reports a new path. The switch and the button both lead here, and m_picking
// makes a second request end at once while a dialog is open.
QCoro::Task<void> AudioSection::pickRecording()
{
    if (m_picking)
        co_return;
    QPointer<AudioSection> self(this);
    m_picking = true;
    // A local copy, so the function outlives the wait even if the provider's value is replaced
    // meanwhile.
    const RecordingFilePicker picker = m_container.read(recordingFilePickerProvider);
    std::optional<QString> picked;
    try {
        picked = co_await picker(this);
    } catch (...) {
        // A picker that throws counts as no choice, and m_picking is still cleared below.
        picked.reset();
    }
    // The section may be destroyed while the dialog is open, so no member may be touched between
    // the wait and this check.
    if (!self)
        co_return;
    m_picking = false;
    // Choosing the file already in use is not reported, so the owner sees only real changes.
    if (picked && !picked->isEmpty() && *picked != m_params.recordingPath
        && m_params.onRecordingPathChanged)
        m_params.onRecordingPathChanged(*picked);
    refresh();
}

// The one place where the widgets get their values. It can be called at any time and as often as
// needed, because it derives everything from m_params and the selector's current state.
void AudioSection::refresh()
{
    const MicSelectorState& state = m_container.read(micSelectorProvider).state();
    QList<DropdownItem> items {
        {.value = QString::fromLatin1(kDefaultMic), .text = QStringLiteral("System default")}};
    // A device is identified by its label, which serves as both value and text; the default entry
    // has a fixed value of its own and is there even when no device is listed.
    for (const InputDevice& device : state.devices)
        items.append({.value = device.label, .text = device.label});
    m_mic->setItems(items);
    m_mic->setValue(m_params.micLabel);
    // An engine id that is not in the list is shown as the default, but m_params.engine keeps it.
    // The dropdown's callback compares with that stored id, so the default counts as a change
    // there although it is already on show.
    bool known = false;
    for (const auto& engine : knownTranscriptionEngines())
        known = known || engine.first == m_params.engine;
    m_engine->setValue(
        known ? m_params.engine : QString::fromLatin1(AudioSettings::kDefaultEngine));
    m_permission->setVisible(state.permissionDenied);
    // There is no separate on/off setting: an empty path means the microphone, any other path
    // means the recording.
    const bool recording = !m_params.recordingPath.isEmpty();
    m_recordingSwitch->setChecked(recording);
    m_recordingFile->setText(recording ? QFileInfo(m_params.recordingPath).fileName()
                                       : QStringLiteral("No file chosen"));
    // A file's name may be cut (its tooltip shows the whole path); the program's own words not.
    m_recordingFile->setIsData(recording);
    if (AppTooltip* tooltip = AppTooltip::of(m_recordingFile))
        tooltip->setMessage(recording ? m_params.recordingPath
                                      : QStringLiteral("Choose a WAV file to play instead"));
}
