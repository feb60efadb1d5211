/*
 * Merges two bounded feeds, the capture's events and the application log, into one newest-first
 * list and exposes the rows of the chosen level as a Qt list model. Each feed comes with a running
 * total; a sync compares it with the total last seen, builds rows for the new entries, retires
 * those the feed has dropped, then merges the new ones in. Every row lives in the full list, which
 * the level counts follow, and a copy of those passing the filter lives in the shown list, the
 * only one whose edits are announced to views. Both lists must stay sorted by time, because
 * insertion places are found by binary search.
 */
#include "bridges/diagnostics_table.hpp"

#include <QDateTime>

#include <algorithm>
#include <iterator>

namespace zavrin::desktop {
namespace {

// Serves both as the filter word that lets every row pass and as the key of the total in counts().
const QString kAll = QStringLiteral("ALL");

// Where a row noted at `at_ms` goes in a newest-first list, searching from `from`: above every
// row that is older, and above rows of the same time, which were noted before it.
std::size_t newest_first_place(const std::vector<DiagnosticsRow>& rows, std::size_t from,
                               std::int64_t at_ms) {
    // The search needs the rows from `from` on to be sorted newest first. With times 50, 30, 10
    // and at_ms 30 it stops at index 1, ahead of the equal row.
    const auto at = std::partition_point(rows.begin() + static_cast<std::ptrdiff_t>(from), rows.end(),
                                         [&](const DiagnosticsRow& row) { return row.at_ms > at_ms; });
    return static_cast<std::size_t>(at - rows.begin());
}

// Merges `fresh` (newest first) into `rows` (newest first), one run of fresh rows that land at
// one place at a time, in rising order of place, so that every place is already the run's final
// index: `before(place, n)` is called before the run of n rows goes in, `after()` once it has.
template <class Before, class After>
void merge_newest_first(std::vector<DiagnosticsRow>& rows, const std::vector<DiagnosticsRow>& fresh,
                        Before&& before, After&& after) {
    // Rows 50, 30, 10 with fresh 40, 35, 20: 40 and 35 both land at place 1 and go in as one run,
    // place moves on to 3, and 20 then lands at place 4, between 30 and 10.
    std::size_t place = 0;
    std::size_t i = 0;
    while (i < fresh.size()) {
        place = newest_first_place(rows, place, fresh[i].at_ms);
        std::size_t j = i + 1;
        while (j < fresh.size() && (place == rows.size() || !(rows[place].at_ms > fresh[j].at_ms))) ++j;
        before(place, j - i);
        rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(place),
                    fresh.begin() + static_cast<std::ptrdiff_t>(i),
                    fresh.begin() + static_cast<std::ptrdiff_t>(j));
        after();
        // Stepping past the run just inserted keeps the next search off it; later fresh rows are
        // no newer, so they can't belong above it.
        place += j - i;
        i = j;
    }
}

// Sequence numbers are counted per source, so they compare only within the same source.
bool is_retired(const DiagnosticsRow& row, DiagnosticsRow::Source source, std::uint64_t first_kept) {
    return row.source == source && row.seq < first_kept;
}

}  // namespace

DiagnosticsRow diagnostics_row_from_log_line(const QString& line) {
    DiagnosticsRow row;
    // The table shows the time of day; the date before it orders the row.
    row.t = line.mid(kLogTimeLength - 12, 12);
    // The stamp has no zone and is read as local time, then turned into UTC milliseconds, the
    // scale on which rows are ordered.
    const QDateTime at = QDateTime::fromString(line.left(kLogTimeLength), QLatin1String(kLogTimeFormat));
    row.at_ms = at.isValid() ? at.toMSecsSinceEpoch() : 0;
    // Five characters hold the longest level words; trimming turns a padded "WARN " into "WARN",
    // so it matches the filter and the count keys.
    const QString level = line.mid(kLogLevelColumn, 5).trimmed();
    row.level = level == QStringLiteral("FATAL") ? QStringLiteral("ERROR") : level;
    row.module = QStringLiteral("app");
    row.text = line.mid(kLogMessageColumn);
    row.source = DiagnosticsRow::Source::Log;
    return row;
}

DiagnosticsTable::DiagnosticsTable(QObject* parent) : QAbstractListModel(parent) {}

void DiagnosticsTable::setCaptureSession(CaptureSessionBridge* capture) {
    if (capture == capture_) return;
    // Dropping the old connection first keeps the former source from feeding this table; on the
    // first call the connection is empty and this does nothing.
    disconnect(capture_connection_);
    capture_ = capture;
    // Also resets the seen total to zero, so the sync below takes the new source's whole held
    // list. With a null source the table is just left without event rows.
    clearSource(DiagnosticsRow::Source::Event);
    if (capture_) {
        capture_connection_ =
            connect(capture_, &CaptureSessionBridge::eventsChanged, this, &DiagnosticsTable::syncFromCapture);
        syncFromCapture();
    }
    emit sourcesChanged();
}

void DiagnosticsTable::setAppLog(AppLog* log) {
    if (log == log_) return;
    disconnect(log_connection_);
    log_ = log;
    clearSource(DiagnosticsRow::Source::Log);
    if (log_) {
        log_connection_ = connect(log_, &AppLog::changed, this, &DiagnosticsTable::syncFromLog);
        syncFromLog();
    }
    emit sourcesChanged();
}

void DiagnosticsTable::setSeverity(const QString& severity) {
    if (severity == severity_) return;
    // Taken before the shown list is rebuilt, so that finishChange can tell whether the number of
    // rows differs.
    const int before = count();
    severity_ = severity;
    // A new filter is the operator's own act; the view starts again from the top.
    beginResetModel();
    shown_.clear();
    std::copy_if(all_.begin(), all_.end(), std::back_inserter(shown_),
                 [this](const DiagnosticsRow& row) { return passes(row); });
    endResetModel();
    emit severityChanged();
    // The filter leaves the full list alone, so the level counts have not changed.
    finishChange(before, false);
}

QVariantMap DiagnosticsTable::counts() const {
    QVariantMap counts;
    // Zeros go in first because level_counts_ drops a level once its last row is gone.
    for (const QString& level :
         {QStringLiteral("ERROR"), QStringLiteral("WARN"), QStringLiteral("INFO"), QStringLiteral("DEBUG")}) {
        counts.insert(level, 0);
    }
    for (const auto& [level, n] : level_counts_) counts.insert(level, n);
    counts.insert(kAll, static_cast<int>(all_.size()));
    return counts;
}

void DiagnosticsTable::syncFromCapture() {
    // The event list is shared, not copied, and the running count tells whether anything is new,
    // so the many change notices of a running capture cost next to nothing here.
    if (capture_ && capture_->eventsNoted() != events_seen_)
        syncEvents(capture_->eventLog(), capture_->eventsNoted());
}

void DiagnosticsTable::syncFromLog() {
    if (log_ && log_->publishedTotal() != log_lines_seen_)
        syncLogLines(log_->lines(), log_->publishedTotal());
}

void DiagnosticsTable::syncEvents(const QVariantList& newest_first, std::uint64_t noted) {
    // A total below the one seen means the source began counting again. Its old rows must go,
    // since their numbers would overlap the new ones, and the seen total must return to zero or
    // the subtraction below would wrap.
    if (noted < events_seen_) clearSource(DiagnosticsRow::Source::Event);
    const auto held = static_cast<std::uint64_t>(newest_first.size());
    // With 117 seen, 120 noted and 100 held, 3 entries are new; with only 10 seen, 110 are new but
    // just the 100 still held can be read.
    const auto fresh_count = static_cast<qsizetype>(std::min(noted - events_seen_, held));
    std::vector<DiagnosticsRow> fresh;
    fresh.reserve(static_cast<std::size_t>(fresh_count));
    for (qsizetype i = 0; i < fresh_count; ++i) {
        const QVariantMap entry = newest_first.at(i).toMap();
        DiagnosticsRow row;
        row.t = entry.value(QStringLiteral("t")).toString();
        row.at_ms = entry.value(QStringLiteral("at")).toLongLong();
        row.level = entry.value(QStringLiteral("level")).toString();
        row.module = entry.value(QStringLiteral("module")).toString();
        row.text = entry.value(QStringLiteral("text")).toString();
        row.source = DiagnosticsRow::Source::Event;
        // The newest entry carries the number noted - 1: for 120 noted, entries 0, 1 and 2 get
        // 119, 118 and 117.
        row.seq = noted - 1 - static_cast<std::uint64_t>(i);
        fresh.push_back(std::move(row));
    }
    events_seen_ = noted;
    const int before = count();
    // The oldest entry still held has the number noted - held, so with 120 noted and 100 held the
    // rows numbered below 20 go.
    retireRows(DiagnosticsRow::Source::Event, noted - held);
    addRows(std::move(fresh));
    finishChange(before, true);
}

void DiagnosticsTable::syncLogLines(const QStringList& oldest_first, std::uint64_t published) {
    if (published < log_lines_seen_) clearSource(DiagnosticsRow::Source::Log);
    const auto held = static_cast<std::uint64_t>(oldest_first.size());
    const auto fresh_count = static_cast<qsizetype>(std::min(published - log_lines_seen_, held));
    std::vector<DiagnosticsRow> fresh;
    fresh.reserve(static_cast<std::size_t>(fresh_count));
    // Newest first, as the table runs.
    for (qsizetype i = oldest_first.size() - 1; i >= oldest_first.size() - fresh_count; --i) {
        DiagnosticsRow row = diagnostics_row_from_log_line(oldest_first.at(i));
        // The list runs oldest first, so numbers rise with the index: with 120 published and 100
        // held, index 0 is 20 and index 99 is 119.
        row.seq = published - held + static_cast<std::uint64_t>(i);
        fresh.push_back(std::move(row));
    }
    log_lines_seen_ = published;
    const int before = count();
    retireRows(DiagnosticsRow::Source::Log, published - held);
    addRows(std::move(fresh));
    finishChange(before, true);
}

void DiagnosticsTable::clearSource(DiagnosticsRow::Source source) {
    const int before = count();
    // Above any number a row gets, so all rows of the source are retired.
    retireRows(source, UINT64_MAX);
    if (source == DiagnosticsRow::Source::Event) {
        events_seen_ = 0;
    } else {
        log_lines_seen_ = 0;
    }
    finishChange(before, true);
}

void DiagnosticsTable::addRows(std::vector<DiagnosticsRow> fresh) {
    if (fresh.empty()) return;
    // A source hands its rows newest first, but their times need not follow the order of
    // arrival (a clock set back): sort them, keeping arrival order among equal times.
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const DiagnosticsRow& a, const DiagnosticsRow& b) { return a.at_ms > b.at_ms; });
    for (const DiagnosticsRow& row : fresh) ++level_counts_[row.level];
    // The full list isn't the model's, so its inserts need no announcement.
    merge_newest_first(
        all_, fresh, [](std::size_t, std::size_t) {}, [] {});

    std::vector<DiagnosticsRow> fresh_shown;
    std::copy_if(fresh.begin(), fresh.end(), std::back_inserter(fresh_shown),
                 [this](const DiagnosticsRow& row) { return passes(row); });
    merge_newest_first(
        shown_, fresh_shown,
        [this](std::size_t place, std::size_t n) {
            // Qt takes the last row inclusively: 2 rows at place 4 are announced as 4 to 5.
            beginInsertRows(QModelIndex(), static_cast<int>(place), static_cast<int>(place + n - 1));
        },
        [this] { endInsertRows(); });
}

void DiagnosticsTable::retireRows(DiagnosticsRow::Source source, std::uint64_t first_kept) {
    for (auto it = all_.begin(); it != all_.end();) {
        if (is_retired(*it, source, first_kept)) {
            // Done while the row still exists, since its level is the key.
            if (--level_counts_[it->level] == 0) level_counts_.erase(it->level);
            it = all_.erase(it);
        } else {
            ++it;
        }
    }
    removeShownWhere(source, first_kept);
}

void DiagnosticsTable::removeShownWhere(DiagnosticsRow::Source source, std::uint64_t first_kept) {
    // From the end, one run of neighbouring rows at a time, so earlier indices stay valid.
    auto last = static_cast<int>(shown_.size()) - 1;
    // If rows 2, 3 and 5 of 6 are retired, row 5 goes first, then 2 to 3 as one run, and the scan
    // resumes at row 1.
    while (last >= 0) {
        if (!is_retired(shown_[static_cast<std::size_t>(last)], source, first_kept)) {
            --last;
            continue;
        }
        int first = last;
        while (first > 0 && is_retired(shown_[static_cast<std::size_t>(first - 1)], source, first_kept))
            --first;
        beginRemoveRows(QModelIndex(), first, last);
        shown_.erase(shown_.begin() + first, shown_.begin() + last + 1);
        endRemoveRows();
        last = first - 1;
    }
}

bool DiagnosticsTable::passes(const DiagnosticsRow& row) const {
    return severity_ == kAll || row.level == severity_;
}

void DiagnosticsTable::finishChange(int count_before, bool counts_changed) {
    if (counts_changed) emit countsChanged();
    // Compares only the net result: a sync that retires 3 shown rows and adds 3 sends no
    // countChanged.
    if (count() != count_before) emit countChanged();
}

int DiagnosticsTable::rowCount(const QModelIndex& parent) const {
    // A flat list has no children, so a valid parent reports zero rows.
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

QVariant DiagnosticsTable::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const DiagnosticsRow& row = shown_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case TimeRole:
        return row.t;
    case LevelRole:
        return row.level;
    case ModuleRole:
        return row.module;
    case TextRole:
    case Qt::DisplayRole:
        return row.text;
    default:
        return {};
    }
}

QHash<int, QByteArray> DiagnosticsTable::roleNames() const {
    // These names match the keys of rowAt(), which also gives the time in milliseconds under "at".
    return {{TimeRole, "t"}, {LevelRole, "level"}, {ModuleRole, "module"}, {TextRole, "text"}};
}

QVariantMap DiagnosticsTable::rowAt(int index) const {
    QVariantMap map;
    if (index < 0 || index >= count()) return map;
    const DiagnosticsRow& row = shown_[static_cast<std::size_t>(index)];
    map.insert(QStringLiteral("t"), row.t);
    map.insert(QStringLiteral("at"), static_cast<qlonglong>(row.at_ms));
    map.insert(QStringLiteral("level"), row.level);
    map.insert(QStringLiteral("module"), row.module);
    map.insert(QStringLiteral("text"), row.text);
    return map;
}

}  // namespace zavrin::desktop
