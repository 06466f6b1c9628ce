#pragma once

#include "features/studio/models/studio_models.h"
#include "platform/state/provider_container.h"

#include <QCoroTask>
#include <QSet>
#include <QWidget>
#include <optional>

class QScrollArea;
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

    StudioTabBar* tabBar() const { return m_tabBar; }
    StudioExportBar* exportBar() const { return m_exportBar; }
    QWidget* activeTab() const { return m_tab; }
    QString transcriptSlug() const { return m_transcriptSlug; }

    // Builds the documents off the UI loop and tells the user where the file went; two may run
    // at once. Finishes when the notice is shown (or the export ended quietly).
    QCoro::Task<> runExport(ExportFormat format, ExportScope scope);

private:
    void refresh();
    void rebuildExportBar(bool hasActive, bool anyReady);
    std::optional<QList<StudioTranscript>> loadedTranscripts() const;

    ProviderContainer& m_container;
    bool m_dark;
    QScrollArea* m_tabScroll;
    StudioTabBar* m_tabBar;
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
