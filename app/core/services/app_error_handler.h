#pragma once

#include "platform/time/clock.h"

#include <QString>
#include <exception>
#include <optional>
#include <qcoro/qcorofwd.h>

class ApiException;

// What went wrong, as a report carries it: an exception (an ApiException gets its status, message
// and body spelled out) or a plain text that describes the problem.
class ReportedError {
public:
    ReportedError(const QString& text);
    ReportedError(const char* text);
    ReportedError(const std::exception& error);
    ReportedError(std::exception_ptr error);

    // The error's own text form ("ApiException(<status>): <message>" for an ApiException).
    const QString& text() const { return m_text; }
    bool isApiException() const { return m_isApiException; }
    // The text form of an ApiException's body; none when it has no body.
    const std::optional<QString>& bodyText() const { return m_bodyText; }

private:
    void takeApiException(const ApiException& error);

    QString m_text;
    bool m_isApiException = false;
    std::optional<QString> m_bodyText;
};

// Sends reports of errors the program caught but could not fully handle to the service, where
// the maintainers read them. Static only, so start-up code can report before any state exists.
// A report is one request of its own (never through ApiClient, so the client's failure hook
// never sees it): no queue, no retry, and reporting never throws.
class AppErrorHandler {
public:
    AppErrorHandler() = delete;

    // The platform every report names: the one the program was built for.
#if defined(Q_OS_MACOS)
    static constexpr auto kPlatform = "macos";
#else
    static constexpr auto kPlatform = "linux";
#endif
    static constexpr auto kEndpoint = "/api/v1/client-errors";

    // Reads the program's version once; later calls do nothing.
    static void bootstrap();

    // Sends the report in the background; the caller never waits and never sees a failure.
    static void report(const QString& code, const ReportedError& error, const QString& context,
        const std::optional<QString>& stack = std::nullopt);
    // The same report, for callers that want to know when it has been answered or dropped.
    static QCoro::Task<void> reportAndWait(QString code, ReportedError error, QString context,
        std::optional<QString> stack = std::nullopt);

    // Follows the sign-in: set together with ApiClient's token, cleared at sign-out.
    static void setToken(std::optional<QString> token);
    static std::optional<QString> token();

    // The version sent with every report: "<version>+<build>", or "unknown" before bootstrap.
    static QString appVersion();

    static QString composeMessage(const ReportedError& error, const std::optional<QString>& stack);

    static constexpr int kBodyTextLimit = 800;
    static constexpr int kStackTextLimit = 2400;
    static constexpr int kTimeoutMs = 5000;

    // What the handler keeps between calls: the version read at bootstrap, the token, and the
    // clock that stamps reports and times them out. The program runs on one made at first use;
    // a State made later takes over until it is destroyed, so a test starts from a fresh one.
    class State {
    public:
        explicit State(Clock& clock = systemClock());
        ~State();
        State(const State&) = delete;
        State& operator=(const State&) = delete;

    private:
        friend class AppErrorHandler;
        std::optional<QString> m_appVersion;
        bool m_bootstrapped = false;
        std::optional<QString> m_token;
        Clock& m_clock;
        State* m_previous;
    };

private:
    static State& state();
};
