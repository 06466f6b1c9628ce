#pragma once

#include "core/async/shared_future.h"
#include "database.h"
#include "database_opener.h"

#include <functional>
#include <optional>

// Opens one kind of database once per process and hands the same Database to every caller:
//   - the first open() starts the one real open (DatabaseOpener::open with the options the
//     factory makes at that moment);
//   - callers arriving while it runs wait for that same open;
//   - once it has succeeded, everyone gets the open database at once;
//   - once it has failed, every later open() fails with the same error, without trying again
//     (until the program restarts), unless it was made with AfterFailure::retry: then the next
//     open() after the failure starts a new attempt (callers of the failed one see its error).
// Used from the UI loop only, like everything that awaits the database.
class PendingOpen {
public:
    using OptionsFactory = std::function<DatabaseOpenOptions()>;
    enum class AfterFailure { keepFailure, retry };

    explicit PendingOpen(
        OptionsFactory factory, AfterFailure afterFailure = AfterFailure::keepFailure);
    ~PendingOpen();
    PendingOpen(const PendingOpen&) = delete;
    PendingOpen& operator=(const PendingOpen&) = delete;

    QCoro::Task<Database> open();

    bool isOpen() const;
    bool hasFailed() const;

private:
    static QCoro::Task<Database> openWith(OptionsFactory factory);

    OptionsFactory m_factory;
    AfterFailure m_afterFailure;
    std::optional<SharedFuture<Database>> m_outcome;
};
