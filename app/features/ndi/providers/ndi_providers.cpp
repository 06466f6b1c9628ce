#include "ndi_providers.h"

#include "core/async/clock.h"
#include "core/services/app_error_handler.h"
#include "features/ndi/services/ndi_feeder_port.h"
#include "features/ndi/services/ndi_sender.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/state/ref.h"

#include <QCoroTask>

namespace {

class NoVideoFeeder final : public NdiFeederPort {
public:
    bool running() const override { return false; }
    QCoro::Task<bool> start(
        QString, bool, int, std::shared_ptr<void>, std::optional<QByteArray>) override
    {
        co_return false;
    }
    void load(const QString&, bool, int) override { }
    void updateText(const QByteArray&) override { }
    void setPaused(bool) override { }
    void setLoop(bool) override { }
    void seek(int, bool) override { }
    void setMuted(bool) override { }
    QCoro::Task<void> stop() override { co_return; }
    void setCallbacks(ErrorCallback, PositionCallback) override { }
};

} // namespace

const ObjectProvider<NdiSender> ndiSenderProvider {
    "ndiSenderProvider", [](Ref& ref) {
        auto sender
            = std::make_unique<NdiSender>(NdiRuntimeLoader::shared(), ref.read(clockProvider));
        NdiSender* raw = sender.get();
        ref.onDispose([raw] { raw->dispose(); });
        return sender;
    }};

const ObjectProvider<NdiFeederPort> ndiVideoFeederProvider {"ndiVideoFeederProvider",
    [](Ref&) -> std::unique_ptr<NdiFeederPort> { return std::make_unique<NoVideoFeeder>(); }};

const ValueProvider<NdiErrorReporter> ndiErrorReporterProvider {
    "ndiErrorReporterProvider", [](Ref&) -> NdiErrorReporter {
        return [](const QString& code, std::exception_ptr error, const QString& context) {
            AppErrorHandler::report(code, ReportedError(error), context);
        };
    }};
