// The studio's quotes tab holding a complete generation of 200 quotes, at 1600 × 1000:
// - the tab opened until painted — goal: under 100 ms;
// - one scroll step of the quotes column repainted — goal: under 16 ms.
//
// Run: cmake --preset default -DORLINDE_BUILD_BENCH=ON && ninja -C build bench_studio_page &&
//      build/bench/bin/bench_studio_page

#include "core/async/async.h"
#include "core/services/api_client.h"
#include "core/style/app_fonts.h"
#include "features/studio/data/studio_repository.h"
#include "features/studio/providers/studio_controller.h"
#include "features/studio/widgets/studio_cards.h"
#include "features/studio/widgets/studio_tabs.h"
#include "platform/state/provider_container.h"
#include "platform/state/ref.h"
#include "support/bench_main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWindow>
#include <benchmark/benchmark.h>

namespace {

constexpr int kItems = 200;

QByteArray generationBody(const QString& panel)
{
    QJsonArray items;
    for (int i = 0; i < kItems; ++i) {
        items.append(QJsonObject {{"id", QString::number(i)}, {"kind", "quote"},
            {"text",
                QStringLiteral("Quote %1: grace is not a reward for the finished; it is a "
                               "gift for the beginning, given to all who believe.")
                    .arg(i + 1)}});
    }
    return QJsonDocument(
        QJsonObject {{"generation",
            QJsonObject {{"id", "g"}, {"panel", panel}, {"status", "complete"}, {"items", items}}}})
        .toJson(QJsonDocument::Compact);
}

// Answers every request with the generation of the panel it names.
class GenerationServer : public QTcpServer {
public:
    GenerationServer()
    {
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    const QByteArray request = socket->readAll();
                    const QByteArray panel
                        = request.contains("\"application\"") ? "application" : "quotes";
                    const QByteArray body = generationBody(QString::fromLatin1(panel));
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                  "Connection: close\r\nContent-Length: "
                        + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
            }
        });
    }
};

struct Stage {
    Stage()
        : api(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()))
    {
        container.overrideWith(studioRepositoryProvider,
            [this](Ref&) { return std::make_unique<StudioRepository>(api); });
        StudioController& controller = container.read(studioControllerProvider);
        controller.toggleSession(QStringLiteral("s1"));
        launch(controller.generate(StudioPanel::quotes));
        launch(controller.generate(StudioPanel::application));
        while (!controller.state().inFlight.isEmpty())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        window.resize(1600, 1000);
        window.show();
        // Until the window is exposed, repaint() paints nothing.
        QElapsedTimer waited;
        waited.start();
        while (!(window.windowHandle() && window.windowHandle()->isExposed())
            && waited.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::processEvents();
    }

    GenerationServer server;
    ApiClient api;
    ProviderContainer container;
    QWidget window;
};

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
    qint64 count = 0;
};

void BM_OpenQuotesTab(benchmark::State& state)
{
    Stage stage;
    for (auto _ : state) {
        auto* tab = new QuotesApplicationTab(stage.container, false, &stage.window);
        tab->resize(stage.window.size());
        tab->show();
        PaintCounter painted;
        tab->installEventFilter(&painted);
        tab->repaint();
        state.PauseTiming();
        if (painted.count == 0) {
            state.SkipWithError("the tab was not painted");
            delete tab;
            return;
        }
        delete tab;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        state.ResumeTiming();
    }
    state.SetLabel("200 quotes; goal: under 100 ms");
}
BENCHMARK(BM_OpenQuotesTab)->Unit(benchmark::kMillisecond);

void BM_QuotesScrollStep(benchmark::State& state)
{
    Stage stage;
    auto* tab = new QuotesApplicationTab(stage.container, false, &stage.window);
    tab->resize(stage.window.size());
    tab->show();
    tab->repaint();
    QScrollArea* column = nullptr;
    for (QScrollArea* area : tab->findChildren<QScrollArea*>()) {
        if (area->isAncestorOf(tab->bodyOf(StudioPanel::quotes)))
            column = area;
    }
    if (!column) {
        state.SkipWithError("no quotes column");
        return;
    }
    QScrollBar* bar = column->verticalScrollBar();
    PaintCounter painted;
    column->viewport()->installEventFilter(&painted);
    int direction = 1;
    for (auto _ : state) {
        if (bar->value() + 40 > bar->maximum())
            direction = -1;
        else if (bar->value() - 40 < 0)
            direction = 1;
        bar->setValue(bar->value() + direction * 40);
        column->viewport()->repaint();
    }
    // A repaint of a window that is not exposed returns at once: no figure without paints.
    if (painted.count < state.iterations()) {
        state.SkipWithError("the scrolled column was not painted");
        return;
    }
    state.SetLabel("goal: under 16 ms");
}
BENCHMARK(BM_QuotesScrollStep)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    BenchOptions options;
    options.isolatedHomeFor = QStringLiteral("bench-studio-page");
    options.makeApplication = [](int& argc, char** argv) -> std::unique_ptr<QCoreApplication> {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::make_unique<QApplication>(argc, argv);
    };
    options.prepare
        = [](const QString&) { return AppFonts::ensureLoaded().missingFiles.isEmpty(); };
    return runBenchmarks(argc, argv, options);
}
