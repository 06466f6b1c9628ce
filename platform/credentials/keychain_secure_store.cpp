/*
 * Keeps text items in the system keyring by running one QtKeychain job per call, and moves to a
 * hash in memory when the keyring proves unusable. The public coroutines check the shared State
 * first, hand a job to runJob and turn its JobOutcome into a value, a switch to memory or an
 * exception. The switch is one-way: once memoryOnly is set, new calls no longer reach the keyring.
 * After a wait they work on their local reference to State, not on the store.
 */
#include "keychain_secure_store.h"

#include <QCoroSignal>
#include <QDebug>
#include <qt6keychain/keychain.h>

namespace {

struct JobOutcome {
    QKeychain::Error error = QKeychain::NoError;
    QString errorString;
    QString text;
};

bool meansNoKeyring(QKeychain::Error error)
{
    return error == QKeychain::NoBackendAvailable || error == QKeychain::NotImplemented;
}

// Deletion is deferred because the coroutine may be resumed from the job's own finished signal,
// where deleting the sender directly would pull it away beneath its emitter.
struct JobDeleter {
    void operator()(QKeychain::Job* job) const
    {
        if (job)
            job->deleteLater();
    }
};

template<class JobType> using JobPtr = std::unique_ptr<JobType, JobDeleter>;

template<class JobType> QCoro::Task<JobOutcome> runJob(JobPtr<JobType> job)
{
    // JobPtr owns the job, and its results are read after finished, so the job must not delete
    // itself at that point.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->start(); // queued: the job reports on a later pass of the loop, after we listen
    const auto finished
        = co_await qCoro(job.get(), &QKeychain::Job::finished, KeychainSecureStore::kJobTimeout);
    if (!finished) {
        // Still talking to the keyring: it deletes itself whenever it ends.
        job->setAutoDelete(true);
        // Gives up ownership without running JobDeleter, which would otherwise schedule the
        // deletion of a job that is still at work.
        job.release();
        throw SecureStoreException("the keyring did not answer in time");
    }
    JobOutcome outcome {job->error(), job->errorString(), {}};
    // Only a read job has text to fetch; for write and delete jobs the branch is not compiled and
    // text stays empty.
    if constexpr (std::is_same_v<JobType, QKeychain::ReadPasswordJob>)
        outcome.text = job->textData();
    co_return outcome;
}

// Being noreturn, it can close a coroutine such as read without a co_return after it. The error
// string is filled in last, so percent signs in it are not taken for placeholders.
[[noreturn]] void fail(const char* action, const JobOutcome& outcome)
{
    throw SecureStoreException(QStringLiteral("%1 failed (%2): %3")
                                   .arg(QLatin1String(action))
                                   .arg(int(outcome.error))
                                   .arg(outcome.errorString)
                                   .toStdString());
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString serviceName)
    : m_serviceName(std::move(serviceName))
    , m_state(std::make_shared<State>())
{ }

KeychainSecureStore::~KeychainSecureStore() = default;

void KeychainSecureStore::switchToMemory(State& state, const QString& reason)
{
    // Calls that were in flight together may all end up here; only the first one logs its reason.
    if (state.memoryOnly)
        return;
    state.memoryOnly = true;
    qInfo().noquote() << "No usable system keyring (" + reason
            + "): the sign-in is kept in memory only and ends with the program";
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    std::shared_ptr<State> state = m_state;
    if (state->memoryOnly)
        co_return state->memory.contains(key) ? std::optional(state->memory.value(key))
                                              : std::nullopt;

    JobPtr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(m_serviceName));
    job->setKey(key);
    const JobOutcome outcome = co_await runJob(std::move(job));
    if (outcome.error == QKeychain::NoError)
        co_return outcome.text;
    if (outcome.error == QKeychain::EntryNotFound)
        co_return std::nullopt;
    // Only a missing backend switches a read to memory. Other errors, such as refused access, and
    // a timeout from runJob reach the caller as SecureStoreException, whereas write falls back on
    // them.
    if (meansNoKeyring(outcome.error)) {
        switchToMemory(*state, outcome.errorString);
        co_return std::nullopt;
    }
    fail("reading the keyring", outcome);
}

QCoro::Task<void> KeychainSecureStore::write(QString key, QString value)
{
    std::shared_ptr<State> state = m_state;
    if (!state->memoryOnly) {
        JobPtr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(m_serviceName));
        job->setKey(key);
        job->setTextData(value);
        std::optional<JobOutcome> outcome;
        QString failure;
        // A timeout thrown by runJob becomes a failure text here, so a silent keyring leads to
        // memory just as an error reply does.
        try {
            outcome = co_await runJob(std::move(job));
            if (outcome->error != QKeychain::NoError)
                failure = outcome->errorString;
        } catch (const SecureStoreException& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (failure.isEmpty())
            co_return;
        // No keyring to be had (no session bus, none installed, access refused): the item
        // lives in memory for this run rather than nowhere, and never in a file.
        switchToMemory(*state, failure);
    }
    // Reached only with memoryOnly set, on entry or by the switch above, so the hash stays empty
    // while the keyring is in use.
    state->memory.insert(key, value);
}

QCoro::Task<void> KeychainSecureStore::remove(QString key)
{
    std::shared_ptr<State> state = m_state;
    state->memory.remove(key);
    if (state->memoryOnly)
        co_return;
    JobPtr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(m_serviceName));
    job->setKey(key);
    const JobOutcome outcome = co_await runJob(std::move(job));
    if (outcome.error == QKeychain::NoError || outcome.error == QKeychain::EntryNotFound)
        co_return;
    // Without a keyring there is nothing to delete in it, so the call succeeds.
    if (meansNoKeyring(outcome.error)) {
        switchToMemory(*state, outcome.errorString);
        co_return;
    }
    fail("deleting from the keyring", outcome);
}
