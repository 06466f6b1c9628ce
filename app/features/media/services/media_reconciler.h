#pragma once

#include "core/async/shared_future.h"
#include "features/media/data/media_repository.h"
#include "features/media/models/media_item.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <memory>
#include <optional>

class Clock;

struct ReconcileResult {
    // Rows whose file is present after the pass, by lower-cased display name.
    QList<MediaItem> items;
    // Rows whose file was not found, unchanged, in database order. They stay in the database.
    QList<MediaItem> missing;
};

// Brings the media folder and media_items into agreement: keeps each row's identity through
// renames and moves it can recognise by content, registers new files, reports rows whose file
// is gone. Never deletes a row or a file; writes all of a pass's rows at once, or none.
//
// Passes run one after another: a pass asked for while another runs starts when that one has
// ended (whatever its outcome), so it sees the rows the earlier one wrote and a new file gets
// exactly one row.
class MediaReconciler {
public:
    explicit MediaReconciler(MediaRepository repository, Clock& clock);
    ~MediaReconciler();

    QCoro::Task<ReconcileResult> reconcile(QString folder);

    struct LastQuietPass;

private:
    MediaRepository m_repository;
    Clock* m_clock;
    std::optional<SharedFuture<ReconcileResult>> m_lastPass;
    // Shared with the passes, which may outlive the reconciler; they run one at a time.
    std::shared_ptr<std::optional<LastQuietPass>> m_lastQuietPass;
    QString m_lastFolder;
};
