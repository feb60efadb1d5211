#pragma once

#include "platform/desktop_files.hpp"
#include "stores/project_scans.hpp"
#include "stores/project_store.hpp"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantList>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::desktop {

// What the coordinate-system service says of a project's CRS text.
struct CrsCheck {
    bool accepted = false;
    std::string name;   // the system's name when accepted
    std::string error;  // operator sentence when refused
};
using CrsChecker = std::function<CrsCheck(const std::string& text)>;

// The desktop's trash and file manager, as the bridge reaches them.
struct DesktopFiles {
    std::function<platform::TrashOutcome(const std::filesystem::path&)> trash = platform::move_to_trash;
    std::function<bool(const platform::TrashedEntry&, std::string&)> restore = platform::restore_from_trash;
    // Starts the file manager; the callback hears, on any thread, whether one answered.
    std::function<bool(const std::filesystem::path&, std::function<void(bool)>)> show =
        platform::open_in_file_manager;
};

// QML's "project": creates, opens and shows projects and lists, renames, repairs and trashes
// their scans. GUI thread only; a repair runs on the global thread pool.
class ProjectBridge : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The project bridge is made once at start-up and handed down from Main.")
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY changed)
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString root READ root NOTIFY changed)
    Q_PROPERTY(QUrl sessionsFolder READ sessionsFolder NOTIFY changed)
    Q_PROPERTY(QUrl exportsFolder READ exportsFolder NOTIFY changed)
    Q_PROPERTY(QUrl defaultParentFolder READ defaultParentFolder CONSTANT)
    Q_PROPERTY(QVariantList scans READ scans NOTIFY scansChanged)
    Q_PROPERTY(QVariantList recentProjects READ recentProjects NOTIFY changed)
    Q_PROPERTY(QString lastError READ lastError NOTIFY errorChanged)
    Q_PROPERTY(QString crs READ crs WRITE setCrs NOTIFY changed)
    Q_PROPERTY(QString crsLabel READ crsLabel NOTIFY changed)
    Q_PROPERTY(QString repairingPath READ repairingPath NOTIFY scansChanged)
    // Why the last showInExplorer showed nothing, with the folder it was to show; empty when the
    // file manager answered or no answer is in yet.
    Q_PROPERTY(QString fileManagerProblem READ fileManagerProblem NOTIFY fileManagerProblemChanged)
    // A folder that openProject found without a project file: it becomes a project only when the
    // operator agrees (makeProject); empty when no such question stands.
    Q_PROPERTY(QString folderToMake READ folderToMake NOTIFY folderToMakeChanged)

public:
    ProjectBridge(const QString& capture_directory,
                  std::function<void(const QString&)> project_folder_changed, QObject* parent = nullptr);

    // The coordinate-system service that checks and names a project's CRS.
    void set_crs_checker(CrsChecker checker);
    // Whether a capture is being recorded or paused: the project cannot change then.
    void set_capture_running_probe(std::function<bool()> probe);
    // Told of every scan renamed here: its old session file, its new one and the name it was given,
    // so the capture that recorded it follows its file and shows the name it has now.
    void set_scan_renamed_listener(
        std::function<void(const std::filesystem::path&, const std::filesystem::path&, const QString&)>
            listener);
    // Whether a scan's deliverables are being written now: it cannot be renamed then.
    void set_deliverables_writing_probe(DeliverablesWritingProbe probe);
    void set_desktop_files(DesktopFiles files);

    bool isOpen() const { return project_.has_value(); }
    QString name() const;
    QString root() const;
    QUrl sessionsFolder() const;
    QUrl exportsFolder() const;
    QUrl defaultParentFolder() const;
    QVariantList scans() const { return scans_; }
    QVariantList recentProjects() const { return recent_; }
    QString lastError() const { return last_error_; }
    QString crs() const;
    void setCrs(const QString& value);
    QString crsLabel() const { return crs_label_; }
    QString repairingPath() const { return repairing_path_; }
    QString fileManagerProblem() const { return file_manager_problem_; }
    QString folderToMake() const { return folder_to_make_; }

    Q_INVOKABLE bool newProject(const QString& parent_folder, const QString& name);
    Q_INVOKABLE bool openProject(const QString& folder);
    // Makes the folder that openProject asked about a project and opens it.
    Q_INVOKABLE bool makeProject(const QString& folder);
    Q_INVOKABLE void cancelMakeProject();
    // True while a recorder still writes the scan's session file (the file itself is compared,
    // whatever path text names it).
    Q_INVOKABLE bool isBeingRecorded(const QString& path) const;
    // The path with links, "." and ".." resolved, so that two names of one file compare equal
    // ("" for an empty path).
    Q_INVOKABLE QString canonicalPath(const QString& path) const;
    Q_INVOKABLE void refreshScans();
    Q_INVOKABLE bool renameScan(const QString& path, const QString& new_name);
    Q_INVOKABLE bool trashScan(const QString& path);
    Q_INVOKABLE void showInExplorer(const QString& path);
    Q_INVOKABLE void repairScan(const QString& path);

signals:
    void changed();
    void scansChanged();
    void errorChanged();
    void folderToMakeChanged();
    void fileManagerProblemChanged();

private:
    // `outcome` opens the log file's line for the project taken ("Project created", ...).
    bool adopt_project(const ProjectOpenResult& result, const QString& outcome);
    bool refuse_while_capturing();
    void set_folder_to_make(const QString& folder);
    // Puts trashed entries back, last first; the sentence naming those that stay in the trash.
    QString restore_trashed(const std::vector<platform::TrashedEntry>& moved);
    void load_recent_projects();
    void set_last_error(const QString& text);
    QString crs_label_of(const std::string& text) const;
    void finish_repair(const QString& error);
    void set_file_manager_problem(const QString& text);

    std::optional<Project> project_;
    QVariantList scans_;
    QVariantList recent_;
    QString last_error_;
    QString crs_label_;
    QString repairing_path_;
    QString folder_to_make_;
    QString file_manager_problem_;
    std::function<bool()> capture_running_;
    std::function<void(const std::filesystem::path&, const std::filesystem::path&, const QString&)>
        scan_renamed_;
    DeliverablesWritingProbe writing_deliverables_;
    DesktopFiles desktop_files_;
    std::function<void(const QString&)> project_folder_changed_;
    CrsChecker crs_checker_;
};

// A "file:" URL becomes its local path; any other text is taken as a path.
std::filesystem::path path_from_qml(const QString& text);
QString native_path_text(const std::filesystem::path& path);
QString data_size_text(qint64 bytes);
// The current UTC time as ISO 8601 to the second with the zone letter Z.
std::string utc_timestamp_now();

}  // namespace zavrin::desktop
