/*
 * Backs the QML project screen: text from QML is turned into paths, the store functions do the
 * disk work, and the results are kept in members that the properties read. The constructor,
 * newProject, openProject and makeProject all end in adopt_project, which takes the project and
 * then brings the label, the saved folder, the recent list and the scan list into line with it.
 * Refusals are shown through set_last_error, and a later success clears them. Two cases have a
 * text of their own instead: a folder without a project file becomes a question in
 * folder_to_make_, and an unanswered file manager is told in file_manager_problem_.
 */
#include "bridges/project_bridge.hpp"

#include "bridges/bridge_job.hpp"
#include "bridges/operator_log.hpp"

#include "georef/coordinate_systems.hpp"

#include "services/session_file_services.hpp"
#include "stores/project_scans.hpp"
#include "stores/typed_setting.hpp"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QSettings>
#include <QStandardPaths>
#include <QVariantMap>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

QString qtext(const std::string& text) {
    return QString::fromStdString(text);
}

// False for empty text, so setCrs leaves an empty value empty instead of making "EPSG:" of it. The
// plain range test also keeps out signs, spaces and digits of other scripts, whatever the locale.
bool is_ascii_digits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

QVariantMap scan_row(const ScanEntry& entry) {
    QVariantMap row;
    row.insert(QStringLiteral("path"), native_path_text(entry.path));
    row.insert(QStringLiteral("name"),
               entry.name.empty() ? QStringLiteral("Unnamed scan") : qtext(entry.name));
    // Lets QML tell a scan without a name from one that was really called "Unnamed scan".
    row.insert(QStringLiteral("named"), !entry.name.empty());
    QString started;
    // A start of zero or less leaves the text empty, where the conversion would show a date around
    // 1970. The division keeps whole milliseconds: 1,999,999 ns becomes 1 ms.
    if (entry.started_ns >= 1) {
        const auto when = QDateTime::fromMSecsSinceEpoch(entry.started_ns / 1'000'000);
        started = QLocale().toString(when.toLocalTime(), QLocale::ShortFormat);
    }
    row.insert(QStringLiteral("started"), started);
    row.insert(QStringLiteral("size"), data_size_text(entry.size_bytes));
    row.insert(QStringLiteral("interrupted"), entry.interrupted);
    return row;
}

// The checker in use until set_crs_checker puts another in its place. make_crs writes its reason
// straight into check.error, and without a result accepted stays false, so callers must look at
// accepted before they use the name.
CrsCheck proj_crs_service(const std::string& text) {
    CrsCheck check;
    if (const auto crs = gnss::make_crs(text, check.error)) {
        check.accepted = true;
        check.name = crs->name();
    }
    return check;
}

}  // namespace

fs::path path_from_qml(const QString& text) {
    const QUrl url(text);
    const QString local = url.isLocalFile() ? url.toLocalFile() : text;
    return fs::path(QDir::toNativeSeparators(local).toStdString());
}

QString native_path_text(const fs::path& path) {
    return QDir::toNativeSeparators(QString::fromStdString(path.string()));
}

// Counts in steps of 1024 but writes kB, MB and GB, with one decimal in the locale's style: 1536
// bytes reads "1.5 kB" where the decimal sign is a point.
QString data_size_text(qint64 bytes) {
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

std::string utc_timestamp_now() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
}

// Tries the folder saved by the last adopt_project first, then capture_directory. QSettings()
// finds its store by the application's organisation and name, so both must be set before the
// bridge is made. The folder callback and the checker are initialised ahead of the body because
// adopt_project already uses them here.
ProjectBridge::ProjectBridge(const QString& capture_directory,
                             std::function<void(const QString&)> project_folder_changed, QObject* parent)
    : QObject(parent),
      project_folder_changed_(std::move(project_folder_changed)),
      crs_checker_(proj_crs_service) {
    const QString stored = setting_as_text(QSettings().value(QStringLiteral("capture/directory")));
    if (!stored.isEmpty() && adopt_project(open_project(path_from_qml(stored), utc_timestamp_now()),
                                           QStringLiteral("Project restored"))) {
        return;
    }
    // Success here also clears the error that a failed restore left on show. The recent projects
    // are loaded separately only when both attempts fail, since adopt_project loads them itself.
    if (!adopt_project(open_project(path_from_qml(capture_directory), utc_timestamp_now()),
                       QStringLiteral("Project opened"))) {
        load_recent_projects();
    }
}

// An empty function brings back the default checker, so crs_checker_ can be called without a test.
// The label of an open project was made by the previous checker and is therefore made again.
void ProjectBridge::set_crs_checker(CrsChecker checker) {
    crs_checker_ = checker ? std::move(checker) : CrsChecker(proj_crs_service);
    if (project_) {
        crs_label_ = crs_label_of(project_->crs);
        emit changed();
    }
}

void ProjectBridge::set_capture_running_probe(std::function<bool()> probe) {
    capture_running_ = std::move(probe);
}

void ProjectBridge::set_scan_renamed_listener(
    std::function<void(const fs::path&, const fs::path&, const QString&)> listener) {
    scan_renamed_ = std::move(listener);
}

void ProjectBridge::set_deliverables_writing_probe(DeliverablesWritingProbe probe) {
    writing_deliverables_ = std::move(probe);
}

void ProjectBridge::set_desktop_files(DesktopFiles files) {
    desktop_files_ = std::move(files);
}

// True means refused, with the error already set, so callers just return false. With no probe set,
// nothing is refused.
bool ProjectBridge::refuse_while_capturing() {
    if (!capture_running_ || !capture_running_()) return false;
    set_last_error(QStringLiteral("A capture is running. Stop it before changing project."));
    return true;
}

void ProjectBridge::set_folder_to_make(const QString& folder) {
    if (folder == folder_to_make_) return;
    folder_to_make_ = folder;
    emit folderToMakeChanged();
}

QString ProjectBridge::name() const {
    return project_ ? qtext(project_->name) : QString();
}

QString ProjectBridge::root() const {
    return project_ ? native_path_text(project_->root) : QString();
}

QUrl ProjectBridge::sessionsFolder() const {
    if (!project_) return {};
    return QUrl::fromLocalFile(qtext((project_->root / "sessions").string()));
}

QUrl ProjectBridge::exportsFolder() const {
    if (!project_) return {};
    return QUrl::fromLocalFile(qtext((project_->root / "exports").string()));
}

// Only names the folder. It need not exist yet, since newProject creates the parent folder it is
// given.
QUrl ProjectBridge::defaultParentFolder() const {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QUrl::fromLocalFile(documents + QStringLiteral("/Obrelle Capture Projects"));
}

QString ProjectBridge::crs() const {
    return project_ ? qtext(project_->crs) : QString();
}

// A refused text gives the checker's error as the label, so a project whose file holds an unusable
// CRS still opens and shows the reason. An accepted system without a name is shown by its own
// text.
QString ProjectBridge::crs_label_of(const std::string& text) const {
    if (text.empty()) return QStringLiteral("Automatic: WGS 84 / the UTM zone the scan is in");
    const CrsCheck check = crs_checker_(text);
    if (!check.accepted) return qtext(check.error);
    return qtext(check.name.empty() ? text : check.name);
}

// Checks the text, then writes the file, and only then changes the open project, so a refusal or a
// failed write leaves the CRS as it was. Empty text means automatic and skips the checker.
void ProjectBridge::setCrs(const QString& value) {
    if (!project_) return;
    std::string text = value.trimmed().toStdString();
    // A bare code is taken as an EPSG number: "4326" becomes "EPSG:4326". This comes before the
    // comparison below, so typing 4326 over a stored "EPSG:4326" writes nothing.
    if (is_ascii_digits(text)) text = "EPSG:" + text;
    if (text == project_->crs) return;
    std::string label;
    if (!text.empty()) {
        const CrsCheck check = crs_checker_(text);
        if (!check.accepted) {
            set_last_error(qtext(check.error));
            // Nothing was stored, but the signal makes bindings read crs again, so a field showing
            // the refused text can return to the stored value.
            emit changed();
            return;
        }
        label = check.name.empty() ? text : check.name;
    }
    // The edit is made on a copy, because project_ must keep its old CRS if the file cannot be
    // written.
    Project updated = *project_;
    updated.crs = text;
    std::string error;
    if (!write_project_file(updated, error)) {
        set_last_error(qtext(error));
        return;
    }
    project_ = std::move(updated);
    crs_label_ = text.empty() ? crs_label_of(text) : qtext(label);
    log_operator_event(QStringLiteral("Project coordinate system set to %1").arg(crs_label_));
    set_last_error(QString());
    emit changed();
}

// A result without a project sets the error and leaves the project that was open in place.
// Otherwise project_ must be assigned first: name(), root(), the label, the recent list and the
// scan list are all worked out from it.
bool ProjectBridge::adopt_project(const ProjectOpenResult& result, const QString& outcome) {
    if (!result.project) {
        set_last_error(qtext(result.error));
        return false;
    }
    project_ = result.project;
    log_operator_event(QStringLiteral("%1: %2 (%3)").arg(outcome, name(), root()));
    crs_label_ = crs_label_of(project_->crs);
    set_last_error(QString());
    // The constructor reads this key at the next start to restore the project.
    QSettings().setValue(QStringLiteral("capture/directory"), root());
    load_recent_projects();
    // Called before changed() goes out, so its owner has the new folder by the time QML reacts.
    if (project_folder_changed_) project_folder_changed_(root());
    emit changed();
    refreshScans();
    return true;
}

// Rebuilds the rows from the stored folders, with the open project merged in, and writes the
// resulting list back. It sends no signal: recentProjects is announced by changed(), which
// adopt_project emits afterwards.
void ProjectBridge::load_recent_projects() {
    QSettings settings;
    std::vector<fs::path> folders;
    for (const QString& entry : setting_as_text_list(settings.value(QStringLiteral("projects/recent")))) {
        folders.push_back(path_from_qml(entry));
    }
    if (project_) folders = merge_recent_projects(folders, project_->root, 10);
    recent_.clear();
    QStringList stored;
    for (const auto& folder : folders) {
        const ProjectSummary summary = read_project_summary(folder);
        QVariantMap row;
        row.insert(QStringLiteral("path"), native_path_text(folder));
        row.insert(QStringLiteral("name"), qtext(summary.name));
        row.insert(QStringLiteral("crs"),
                   summary.crs.empty() ? QStringLiteral("automatic UTM") : qtext(summary.crs));
        row.insert(QStringLiteral("scans"), static_cast<qlonglong>(summary.scan_count));
        row.insert(QStringLiteral("size"), data_size_text(summary.total_bytes));
        // Compares the paths as written, without asking the disk, so another spelling of the open
        // folder is not marked as current.
        row.insert(QStringLiteral("current"), project_.has_value() && folder == project_->root);
        recent_.append(row);
        stored << native_path_text(folder);
    }
    settings.setValue(QStringLiteral("projects/recent"), stored);
}

// Reads the folder anew and signals even when the rows are the same. finish_repair counts on that,
// as repairingPath is announced by the same signal.
void ProjectBridge::refreshScans() {
    scans_.clear();
    if (project_) {
        for (const auto& entry : list_project_sessions(project_->root)) scans_.append(scan_row(entry));
    }
    emit scansChanged();
}

// An error in making the parent folder is dropped here; the result of create_project decides what
// the operator is told.
bool ProjectBridge::newProject(const QString& parent_folder, const QString& name) {
    if (refuse_while_capturing()) return false;
    const fs::path parent = path_from_qml(parent_folder);
    std::error_code ignored;
    fs::create_directories(parent, ignored);
    return adopt_project(create_project(parent, name.trimmed().toStdString(), utc_timestamp_now()),
                         QStringLiteral("Project created"));
}

bool ProjectBridge::openProject(const QString& folder) {
    if (refuse_while_capturing()) return false;
    const fs::path root = path_from_qml(folder);
    std::error_code ignored;
    // False with no new error means that a question is waiting in folderToMake. A path that is not
    // an existing folder does not raise the question and goes on to open_project, whose error is
    // then shown.
    if (fs::is_directory(root, ignored) && !fs::exists(root / "project.json", ignored)) {
        // Any folder can be chosen in the dialog; writing a project file into it is the
        // operator's decision, not a side effect of looking at it.
        set_folder_to_make(native_path_text(root));
        return false;
    }
    set_folder_to_make(QString());
    return adopt_project(open_project(root, utc_timestamp_now()), QStringLiteral("Project opened"));
}

// Opens the folder without the project.json test of openProject. The question is withdrawn first,
// so it is gone even when a running capture refuses the request.
bool ProjectBridge::makeProject(const QString& folder) {
    set_folder_to_make(QString());
    if (refuse_while_capturing()) return false;
    return adopt_project(open_project(path_from_qml(folder), utc_timestamp_now()),
                         QStringLiteral("Project made in an existing folder"));
}

void ProjectBridge::cancelMakeProject() {
    set_folder_to_make(QString());
}

bool ProjectBridge::isBeingRecorded(const QString& path) const {
    return session_file_in_use(path_from_qml(path));
}

// weakly_canonical also takes paths whose last parts do not exist. If it fails, the path is tidied
// as text only, so "a/./b/../c" becomes "a/c" but links stay unresolved.
QString ProjectBridge::canonicalPath(const QString& path) const {
    if (path.isEmpty()) return {};
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(path_from_qml(path), error);
    return native_path_text(error ? path_from_qml(path).lexically_normal() : resolved);
}

bool ProjectBridge::renameScan(const QString& path, const QString& new_name) {
    std::string error;
    const fs::path old_file = path_from_qml(path);
    const auto renamed =
        rename_scan(old_file, new_name.trimmed().toStdString(), error, writing_deliverables_);
    if (!renamed) {
        set_last_error(qtext(error));
        return false;
    }
    log_operator_event(QStringLiteral("Scan %1 renamed to %2").arg(path, new_name.trimmed()));
    // The listener gets the old file as well as the new one, to match the scan it knows, and hears
    // of the change before the list is rebuilt.
    if (scan_renamed_) scan_renamed_(old_file, *renamed, new_name.trimmed());
    set_last_error(QString());
    refreshScans();
    return true;
}

bool ProjectBridge::trashScan(const QString& path) {
    const fs::path session_file = path_from_qml(path);
    // Asked before the first file is touched, so a scan in use is refused whole.
    if (const auto refusal = scan_in_use_refusal(session_file, "moving it to the Recycle Bin");
        !refusal.empty()) {
        set_last_error(qtext(refusal));
        return false;
    }
    // Each entry goes on its own; when one cannot, those already in the trash come back, so the
    // scan is never left split between the folder and the trash.
    std::vector<platform::TrashedEntry> moved;
    for (const auto& file : scan_files(session_file)) {
        const platform::TrashOutcome outcome = desktop_files_.trash(file);
        if (!outcome.entry) {
            QString text =
                QStringLiteral("Could not move %1 to the Recycle Bin. Is it open in another program?")
                    .arg(qtext(file.filename().string()));
            text += restore_trashed(moved);
            set_last_error(text);
            // Entries may have been left in the trash, so the list is read again after a failure
            // too.
            refreshScans();
            return false;
        }
        moved.push_back(*outcome.entry);
    }
    log_operator_event(QStringLiteral("Scan %1 moved to the Recycle Bin").arg(path));
    set_last_error(QString());
    refreshScans();
    return true;
}

// Goes on after an entry that fails: with a and b moved, b is tried first, then a, and each one
// that fails is named with its reason. The sentence starts with a space because trashScan appends
// it to its own message; it is empty when everything came back.
QString ProjectBridge::restore_trashed(const std::vector<platform::TrashedEntry>& moved) {
    QStringList stranded;
    for (auto entry = moved.rbegin(); entry != moved.rend(); ++entry) {
        std::string error;
        if (!desktop_files_.restore(*entry, error)) {
            stranded << QStringLiteral("%1 (%2)").arg(qtext(entry->original.filename().string()),
                                                      qtext(error));
        }
    }
    if (stranded.isEmpty()) return {};
    return QStringLiteral(" These stay in the Recycle Bin: %1.").arg(stranded.join(QStringLiteral(", ")));
}

void ProjectBridge::showInExplorer(const QString& path) {
    // Clears the text of an earlier attempt, so that what shows belongs to this one.
    set_file_manager_problem({});
    const fs::path target = path_from_qml(path);
    std::error_code error;
    // A file, a missing path or a failed check all lead to the parent folder.
    const fs::path folder = fs::is_directory(target, error) ? target : target.parent_path();
    const QString problem =
        QStringLiteral("No file manager answered. The folder is %1").arg(native_path_text(folder));
    // The answer comes on the opener's own thread, after this bridge may have gone.
    QPointer<ProjectBridge> self(this);
    // Holds copies only and touches no member on the opener's thread. The call is posted to the
    // application object, which outlives the bridge in the case guarded against, and self is
    // tested once it runs there.
    const auto tell = [self, problem](bool answered) {
        QCoreApplication* application = QCoreApplication::instance();
        if (answered || application == nullptr) return;
        QMetaObject::invokeMethod(application, [self, problem] {
            if (self) self->set_file_manager_problem(problem);
        });
    };
    // False means that nothing was started, so the problem is shown at once without waiting for an
    // answer.
    if (!desktop_files_.show(target, tell)) set_file_manager_problem(problem);
}

void ProjectBridge::set_file_manager_problem(const QString& text) {
    if (text == file_manager_problem_) return;
    file_manager_problem_ = text;
    emit fileManagerProblemChanged();
}

// One repair at a time: while repairing_path_ is set, further requests are ignored without a
// message. The path is set before the job starts, so QML can mark the scan from the first moment.
void ProjectBridge::repairScan(const QString& path) {
    if (!repairing_path_.isEmpty()) return;
    repairing_path_ = path;
    emit scansChanged();
    const fs::path session_file = path_from_qml(path);
    run_bridge_job(
        this, "Could not repair the scan: ",
        [session_file] {
            // Runs off the GUI thread, hence the copied path and no use of the bridge. An empty
            // string stands for success.
            std::string error;
            return repair_scan(session_file, error) ? std::string() : error;
        },
        [this](const JobOutcome<std::string>& job) {
            // A job that ended without a value passes on its failure text with a full stop added.
            // That is never empty, so finish_repair cannot take it for a success.
            finish_repair(job.value ? qtext(*job.value) : QString::fromStdString(job.failure + "."));
        });
}

// The path is logged before it is cleared, and cleared before refreshScans, so the one
// scansChanged shows both the new rows and the end of the repair. An empty error also clears the
// one on show.
void ProjectBridge::finish_repair(const QString& error) {
    if (error.isEmpty()) log_operator_event(QStringLiteral("Scan %1 repaired").arg(repairing_path_));
    repairing_path_.clear();
    set_last_error(error);
    refreshScans();
}

void ProjectBridge::set_last_error(const QString& text) {
    // Each refusal and failure the project screen shows is kept in the log file as well, also
    // when it repeats the one shown.
    if (!text.isEmpty()) qWarning().noquote() << text;
    if (text == last_error_) return;
    last_error_ = text;
    emit errorChanged();
}

}  // namespace zavrin::desktop
