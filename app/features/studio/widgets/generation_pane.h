#pragma once

#include "features/studio/models/studio_models.h"
#include "platform/state/provider_container.h"

#include <QCoroTask>
#include <QSet>
#include <QWidget>
#include <optional>

class PanelCard;
class StudioExportBar;
class StudioTabBar;

// The tab bar, the export buttons and the active tab's material.
class GenerationPane : public QWidget {
    Q_OBJECT
public:
    enum class ExportFormat { pdf, docx };
    enum class ExportScope { panel, all };

    GenerationPane(ProviderContainer& container, bool dark, QWidget* parent = nullptr);
    ~GenerationPane() override;

    static constexpr int kHeaderHeight = 52;

    StudioTabBar* tabBar() const { return m_tabBar; }
    QWidget* header() const { return m_header; }
    // True while the export bar sits on a row of its own below the tabs.
    bool headerWrapped() const { return m_wrapped; }
    StudioExportBar* exportBar() const { return m_exportBar; }
    QWidget* activeTab() const { return m_tab; }
    QString transcriptSlug() const { return m_transcriptSlug; }

    // Builds the documents off the UI loop and tells the user where the file went; two may run
    // at once. Finishes when the notice is shown (or the export ended quietly).
    QCoro::Task<> runExport(ExportFormat format, ExportScope scope);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void layoutHeader();
    void rebuildExportBar(bool hasActive, bool anyReady);
    std::optional<QList<StudioTranscript>> loadedTranscripts() const;

    ProviderContainer& m_container;
    bool m_dark;
    QWidget* m_header = nullptr;
    PanelCard* m_card = nullptr;
    StudioTabBar* m_tabBar;
    bool m_wrapped = false;
    QWidget* m_exportHost;
    StudioExportBar* m_exportBar = nullptr;
    std::optional<std::pair<bool, bool>> m_exportState;
    QWidget* m_bodyHost;
    QWidget* m_tab = nullptr;
    std::optional<StudioPanel> m_tabPanel;
    QString m_transcriptSlug;
    ProviderSubscription m_stateSubscription;
    ProviderSubscription m_listSubscription;
};
