#pragma once

#include "platform/state/provider_container.h"

#include <QWidget>
#include <optional>

class ColumnSplitGrip;
class GenerationPane;
class TranscriptsPane;

// The studio: saved transcripts on the left, study material on the right (stacked below 880
// px). Only the grip's drag value lives here; the rest is in the studio's holders.
class StudioPage : public QWidget {
    Q_OBJECT
public:
    explicit StudioPage(ProviderContainer& container, QWidget* parent = nullptr);
    ~StudioPage() override;

    TranscriptsPane* transcriptsPane() const { return m_transcripts; }
    GenerationPane* generationPane() const { return m_generation; }
    ColumnSplitGrip* grip() const { return m_grip; }
    std::optional<double> dragValue() const { return m_drag; }
    bool isDark() const { return m_dark; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    void relayout();

    ProviderContainer& m_container;
    bool m_dark = false;
    TranscriptsPane* m_transcripts = nullptr;
    GenerationPane* m_generation = nullptr;
    ColumnSplitGrip* m_grip = nullptr;
    double m_transcriptsWidth = 0;
    std::optional<double> m_drag;
    bool m_rebuildQueued = false;
    ProviderSubscription m_layoutSubscription;
};
