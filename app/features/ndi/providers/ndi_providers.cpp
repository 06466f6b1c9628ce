#include "ndi_providers.h"

#include "core/async/clock.h"
#include "core/services/app_error_handler.h"
#include "features/ndi/services/ndi_feeder_port.h"
#include "features/ndi/services/ndi_sender.h"
#include "features/ndi/services/ndi_video_feeder.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/state/ref.h"

#include <QCoroTask>

const ObjectProvider<NdiSender> ndiSenderProvider {
    "ndiSenderProvider", [](Ref& ref) {
        auto sender
            = std::make_unique<NdiSender>(NdiRuntimeLoader::shared(), ref.read(clockProvider));
        NdiSender* raw = sender.get();
        ref.onDispose([raw] { raw->dispose(); });
        return sender;
    }};

const ObjectProvider<NdiFeederPort> ndiVideoFeederProvider {
    "ndiVideoFeederProvider", [](Ref& ref) -> std::unique_ptr<NdiFeederPort> {
        return std::make_unique<NdiVideoFeeder>(ref.read(clockProvider));
    }};

const ValueProvider<NdiErrorReporter> ndiErrorReporterProvider {
    "ndiErrorReporterProvider", [](Ref&) -> NdiErrorReporter {
        return [](const QString& code, std::exception_ptr error, const QString& context) {
            AppErrorHandler::report(code, ReportedError(error), context);
        };
    }};
