/*
 * Shows the song search field above a list that holds search results or, while the query is empty,
 * the browse list. Typing restarts a debounce timer; when it fires, runSearch raises a generation
 * number and starts a coroutine whose answer counts only if that number is still current. State
 * changes lead to refreshBody, which picks progress, placeholder or list from the query, the
 * loading flag, the results and the browse provider. A click writes the selected song id to the
 * container, and a listener carries it back into the model's highlight.
 */
#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/providers/active_search_focus.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/orlinde_input.h"
#include "core/ui/panel_card.h"
#include "core/ui/text_editing_controller.h"
#include "features/songs/providers/song_chunk_slots.h"
#include "features/songs/providers/songs_providers.h"
#include "features/songs/widgets/songs_panel.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

using namespace AppColors;

namespace {

constexpr int kRowPadV = 8;
constexpr int kRowPadH = 12;

// A result: the title on one line and, when there is one, the preview on at most two.
class ResultDelegate final : public QStyledItemDelegate {
public:
    ResultDelegate(bool dark, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_dark(dark)
        , m_title(AppTypography::body({.fontSize = 14}).toFont())
        , m_preview(AppTypography::body({.fontSize = 13}).toFont())
    { }

    // The height adds up what paint draws: padding, title, a gap of 2, the preview lines and 1
    // pixel for the separator. With a title height of 17, a line spacing of 16 and two preview
    // lines that is 16 + 17 + 1 + 2 + 32 = 68. A change to the steps of y in paint has to be made
    // here too.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QFontMetrics title(m_title);
        const QFontMetrics preview(m_preview);
        int height = kRowPadV * 2 + title.height() + 1;
        if (!index.data(SongResultsModel::PreviewRole).toString().isEmpty())
            height += 2 + previewLines(option.rect.width(), index) * preview.lineSpacing();
        return {option.rect.width(), height};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
        const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRect row = option.rect;
        if (index.data(SongResultsModel::SelectedRole).toBool()) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(qcolor(withAlpha(m_dark ? sky : 0xFF7DD3FC, 0.18)));
            painter->drawRoundedRect(QRectF(row).adjusted(4, 1, -4, -1), 6, 6);
        }
        const int textWidth = row.width() - 2 * kRowPadH;
        const QFontMetrics titleMetrics(m_title);
        painter->setFont(m_title);
        painter->setPen(qcolor(m_dark ? slate50 : slate900));
        const QString title = titleMetrics.elidedText(
            index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textWidth);
        int y = row.top() + kRowPadV;
        painter->drawText(QRect(row.left() + kRowPadH, y, textWidth, titleMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter, title);
        y += titleMetrics.height() + 2;
        const QString preview = index.data(SongResultsModel::PreviewRole).toString();
        if (!preview.isEmpty()) {
            const QFontMetrics metrics(m_preview);
            painter->setFont(m_preview);
            painter->setPen(qcolor(m_dark ? slate400 : slate500));
            const QStringList lines = wrap(preview, textWidth);
            for (qsizetype i = 0; i < lines.size(); ++i) {
                painter->drawText(QRect(row.left() + kRowPadH, y, textWidth, metrics.height()),
                    Qt::AlignLeft | Qt::AlignVCenter, lines.at(i));
                y += metrics.lineSpacing();
            }
        }
        if (index.row() + 1 < index.model()->rowCount()) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(qcolor(m_dark ? slate700 : slate200));
            painter->drawRect(QRect(row.left(), row.bottom(), row.width(), 1));
        }
        painter->restore();
    }

private:
    // Measures with the wrap that paint uses. A row narrower than 64 is measured as if its text
    // had 40 pixels: a width of 20 would otherwise give 20 - 24 = -4, which is no usable line
    // width.
    int previewLines(int width, const QModelIndex& index) const
    {
        return int(wrap(index.data(SongResultsModel::PreviewRole).toString(),
            std::max(40, width - 2 * kRowPadH))
                       .size());
    }

    // At most two lines, the second cut with an ellipsis.
    QStringList wrap(const QString& text, int width) const
    {
        // Line feeds become spaces so that the layout sees one paragraph; two short preview lines
        // can therefore share one drawn line.
        const QString flat = QString(text).replace(u'\n', u' ');
        QTextLayout layout(flat, m_preview);
        layout.beginLayout();
        QStringList lines;
        while (lines.size() < 2) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            lines.append(flat.mid(line.textStart(), line.textLength()).trimmed());
            // The whole rest of the text from the second line's start is elided, not that line
            // alone: the line alone fits the width and would come back without an ellipsis. A
            // second line that reaches the end of the text stays as it is.
            if (lines.size() == 2 && line.textStart() + line.textLength() < flat.size())
                lines.last() = QFontMetrics(m_preview).elidedText(
                    flat.mid(line.textStart()), Qt::ElideRight, width);
        }
        layout.endLayout();
        return lines;
    }

    bool m_dark;
    QFont m_title;
    QFont m_preview;
};

} // namespace

// --- SongResultsModel --------------------------------------------------------------------------

void SongResultsModel::setEntries(QList<SongListItem> entries)
{
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

// The old and the new selected row both change and neither is looked up, so the whole range is
// announced, for SelectedRole alone. An id that is not in the list is kept, and its row is
// highlighted once the entries hold it. Without entries there is no valid index to announce.
void SongResultsModel::setSelectedId(std::optional<qint64> id)
{
    if (id == m_selected)
        return;
    m_selected = id;
    if (!m_entries.isEmpty())
        emit dataChanged(index(0), index(int(m_entries.size()) - 1), {SelectedRole});
}

int SongResultsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant SongResultsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_entries.size())
        return {};
    const SongListItem& entry = m_entries.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return entry.song.title;
    case PreviewRole:
        return entry.preview;
    case SelectedRole:
        // has_value is needed because two empty optionals compare equal: without it, a song that
        // has no id would count as selected whenever nothing is.
        return m_selected.has_value() && entry.song.id == m_selected;
    case SongIdRole:
        return entry.song.id ? QVariant(*entry.song.id) : QVariant();
    default:
        return {};
    }
}

// --- SongSearchColumn --------------------------------------------------------------------------

SongSearchColumn::SongSearchColumn(ProviderContainer& container, bool dark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_dark(dark)
    , m_controller(new TextEditingController(QString(), this))
    , m_focusNode(new FocusNode(this))
{
    setObjectName(QStringLiteral("songSearchColumn"));
    m_focusNode->setObjectName(QStringLiteral("SongsSearchInput"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new SongsSubheader(dark, this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(SongsSubheader::kInset, 0, SongsSubheader::kInset, 0);
    m_input = new OrlindeInput(
        {.hintText = QString::fromUtf8(kHint),
            .controller = m_controller,
            .focusNode = m_focusNode,
            .textInputAction = TextInputAction::search,
            .prefixIconAsset = QStringLiteral("assets/images/icons/mingcute--search-2-fill.svg"),
            .onChanged = [this](const QString& text) { onChanged(text); }},
        header);
    m_input->setFixedHeight(32);
    m_input->lineEdit()->installEventFilter(this);
    headerRow->addWidget(m_input, 1, Qt::AlignVCenter);
    layout->addWidget(header);

    m_body = new SongsColumnBody(dark, this);
    m_model = new SongResultsModel(this);
    m_list = m_body->list();
    m_list->setObjectName(QStringLiteral("songResultsList"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new ResultDelegate(dark, m_list));
    m_list->setFocusPolicy(Qt::NoFocus);
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        const QVariant id = index.data(SongResultsModel::SongIdRole);
        if (id.isValid())
            m_container.read(selectedSongIdProvider).set(id.toLongLong());
    });
    layout->addWidget(m_body, 1);

    // The timer reads m_pendingText when it fires, so a burst of keystrokes ends in one search for
    // the last text.
    m_debounce = m_container.read(clockProvider).createTimer(TimerMode::singleShot, [this] {
        runSearch(m_pendingText);
    });
    m_filter = m_container.read(selectedSongSourceFilterProvider).state();
    m_filterSub = m_container.listen(
        selectedSongSourceFilterProvider, this, [this](const std::optional<SongSource>& next) {
            // A new filter during a search sends the field's current text through the debounce
            // again, and runSearch then reads the filter from the container. With no query there
            // is nothing to repeat; the browse list arrives through its own listener.
            if (next == m_filter)
                return;
            m_filter = next;
            if (!m_query.isEmpty())
                onChanged(m_controller->text());
        });
    m_browseSub = m_container.listen(browseSongsProvider, this, [this] { refreshBody(); });
    m_selectedSub = m_container.listen(selectedSongIdProvider, this,
        [this](const std::optional<qint64>& id) { m_model->setSelectedId(id); });
    m_model->setSelectedId(m_container.read(selectedSongIdProvider).state());
    connect(m_focusNode, &FocusNode::focusChanged, this, [this](bool focused) {
        if (!focused && m_hintSuppressed)
            setHintSuppressed(false);
    });
    refreshBody();
}

// The timer goes first so that its callback cannot run on a column being torn down. m_input is a
// child widget and still exists here, since Qt deletes children in the base destructor.
// Unregistering happens even when the column was never shown.
SongSearchColumn::~SongSearchColumn()
{
    m_debounce.reset();
    m_container.read(activeSearchFocusProvider)
        .unregisterSearch(BottomTab::songs, m_input->lineEdit());
}

// Registers once, at the first show. The callback holds a QPointer, so a call that comes after the
// column is gone does nothing.
void SongSearchColumn::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_registered)
        return;
    m_registered = true;
    QPointer<SongSearchColumn> self(this);
    m_container.read(activeSearchFocusProvider)
        .registerSearch(BottomTab::songs, {m_input->lineEdit(), [self] {
                                               if (self)
                                                   self->focusFromShortcut();
                                           }});
}

bool SongSearchColumn::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_input->lineEdit() && event->type() == QEvent::FocusOut && m_hintSuppressed)
        setHintSuppressed(false);
    return QWidget::eventFilter(watched, event);
}

void SongSearchColumn::setHintSuppressed(bool suppressed)
{
    m_hintSuppressed = suppressed;
    m_input->lineEdit()->setPlaceholderText(suppressed ? QString() : QString::fromUtf8(kHint));
}

// Typing ends the hint suppression that the shortcut began, and each call restarts the wait of
// kDebounceMs. No search starts here, so the body keeps its content until the timer fires.
void SongSearchColumn::onChanged(const QString& text)
{
    if (m_hintSuppressed)
        setHintSuppressed(false);
    m_pendingText = text;
    m_debounce->start(std::chrono::milliseconds(kDebounceMs));
}

// The generation rises for blank text too, which makes the answer of a running search stale. With
// text, m_results is left alone: refreshBody keeps the previous results on screen until the new
// ones arrive and shows progress only when there are none.
void SongSearchColumn::runSearch(const QString& text)
{
    const QString trimmed = text.trimmed();
    ++m_generation;
    if (trimmed.isEmpty()) {
        m_query.clear();
        m_results.clear();
        m_loading = false;
        refreshBody();
        return;
    }
    m_query = trimmed;
    m_loading = true;
    refreshBody();
    launch(
        search(trimmed, m_container.read(selectedSongSourceFilterProvider).state(), m_generation),
        QStringLiteral("songs"));
}

// Query, source and generation are passed by value because the coroutine goes on after runSearch
// has returned. The column may be deleted while it waits, so self is tested before a member is
// read. If search 5 answers after search 6 has begun, its answer is dropped, in whatever order the
// two finish.
QCoro::Task<void> SongSearchColumn::search(
    QString query, std::optional<SongSource> source, quint64 generation)
{
    QPointer<SongSearchColumn> self(this);
    QList<SongListItem> entries;
    bool failed = false;
    try {
        entries = co_await m_container.read(songsRepositoryProvider).searchSongs(query, source);
    } catch (...) {
        failed = true;
    }
    // A newer search (or a cleared field) owns the column now.
    if (!self || self->m_generation != generation)
        co_return;
    // A failed search ends as an empty list, which refreshBody shows as no match.
    self->m_results = failed ? QList<SongListItem>() : std::move(entries);
    self->m_loading = false;
    self->refreshBody();
}

// Starts over from an empty field: stops the pending search, outdates a running one and returns to
// the browse list. The hint stays hidden until the operator types or the field loses focus.
void SongSearchColumn::focusFromShortcut()
{
    m_debounce->stop();
    ++m_generation;
    m_controller->setText(QString());
    m_query.clear();
    m_results.clear();
    m_loading = false;
    setHintSuppressed(true);
    refreshBody();
    m_focusNode->requestFocus();
}

QString SongSearchColumn::bodyState() const
{
    return m_body->state();
}

QString SongSearchColumn::placeholder() const
{
    return m_body->placeholder();
}

void SongSearchColumn::refreshBody()
{
    // Emptying the model also makes the comparisons below see a difference when the same songs
    // come back.
    const auto showPlaceholder = [this](const QString& text) {
        m_model->setEntries({});
        m_body->showPlaceholder(text);
    };
    if (!m_query.isEmpty()) {
        if (m_loading && m_results.isEmpty()) {
            m_body->showProgress();
        } else if (m_results.isEmpty()) {
            showPlaceholder(QStringLiteral("No songs match \"%1\".").arg(m_query));
        } else {
            // An equal list is not set again, which spares the view a model reset and a new
            // layout.
            if (m_model->entries() != m_results)
                m_model->setEntries(m_results);
            m_body->showList();
        }
        return;
    }
    const AsyncValue<QList<SongListItem>>& browse = m_container.read(browseSongsProvider).state();
    if (browse.isLoading()) {
        m_body->showProgress();
    } else if (browse.hasError()) {
        showPlaceholder(
            QStringLiteral("Could not load song list:\n") + describeException(browse.error()));
    } else if (browse.value().isEmpty()) {
        showPlaceholder(QStringLiteral(
            "No songs in the library yet.\n\nSync a source from the Library column to populate."));
    } else {
        if (m_model->entries() != browse.value())
            m_model->setEntries(browse.value());
        m_body->showList();
    }
}
