/*
 * Keeps the state of a file dialog and turns the typed name into file URLs. start() sets the
 * folder, name and filter of an ask; navigation goes through show(), and list() rereads the folder
 * and emits changed(). accept() splits the name field, resolves the names against the folder on
 * view, and ends in answer(), in refuse(), or in showing a folder that was named. Mode and filters
 * belong before start(), which matches the proposed name against the filters. Replacing an
 * existing file takes two accepts, tied together by replace_path_.
 */
#include "services/file_chooser.hpp"

#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformdialoghelper.h>
#include <qpa/qplatformtheme.h>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLocale>
#include <QRegularExpression>

#include <memory>

namespace zavrin::desktop {

namespace {

QString home_folder() {
    return QDir::cleanPath(QDir::homePath());
}

// The extension a filter gives a saved name: that of its one pattern "*.ext"; empty when the
// filter has several patterns or a pattern that names no single extension.
QString filter_extension(const QString& filter) {
    const QStringList patterns = FileChooser::filterPatterns(filter);
    // With several patterns, as in "*.laz *.las", there is no telling which extension is meant, so
    // none is given.
    if (patterns.size() != 1) return {};
    const QString& pattern = patterns.front();
    if (!pattern.startsWith(QStringLiteral("*.")) || pattern.size() < 3) return {};
    const QString extension = pattern.mid(2);
    // "*.*" passes the prefix test but names no extension; "*.tar.gz" passes both and gives
    // "tar.gz".
    if (extension.contains(QLatin1Char('*')) || extension.contains(QLatin1Char('?'))) return {};
    return extension;
}

// Where the extension of the last name of a path starts (the dot's place); -1 when it has none.
// A name that starts with its only dot (".hidden") or ends in one ("name.") has no extension.
qsizetype extension_dot(const QString& path) {
    const qsizetype name_start = path.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // The dot must lie after the last slash: in "/runs.old/scan" it belongs to the folder, so the
    // result is -1.
    return dot > name_start && dot + 1 < path.size() ? dot : -1;
}

QString quoted(const QString& name) {
    return QLatin1Char('"') + name + QLatin1Char('"');
}

}  // namespace

void FileChooser::setMode(Mode mode) {
    if (mode_ == mode) return;
    mode_ = mode;
    // Files are listed in the file modes but not in Folder mode, so the entries must be reread;
    // list() also emits changed().
    list();
}

void FileChooser::setNameFilters(const QStringList& filters) {
    if (name_filters_ == filters) return;
    name_filters_ = filters;
    // The old index may lie beyond the new list, so the choice returns to the first filter.
    filter_index_ = 0;
    list();
}

void FileChooser::setFilterIndex(int index) {
    if (index < 0 || index >= name_filters_.size() || index == filter_index_) return;
    filter_index_ = index;
    const QString extension = filter_extension(name_filters_.at(index));
    const qsizetype dot = extension_dot(file_name_);
    // "scan.laz" becomes "scan.ply" when a "*.ply" filter is chosen. A name without an extension
    // is left alone here, since completedSavePath() adds one on accept.
    if (mode_ == SaveFile && !extension.isEmpty() && dot >= 0) {
        setFileName(file_name_.left(dot + 1) + extension);
    }
    list();
}

QStringList FileChooser::filterChoices() const {
    QStringList choices;
    for (int i = 0; i < name_filters_.size(); ++i)
        choices.append(QString::number(i) + QLatin1Char('|') + name_filters_.at(i));
    return choices;
}

void FileChooser::setDefaultSuffix(const QString& suffix) {
    if (default_suffix_ == suffix) return;
    default_suffix_ = suffix;
    emit changed();
}

void FileChooser::setCreatesFolders(bool creates) {
    if (creates_folders_ == creates) return;
    creates_folders_ = creates;
    emit changed();
}

void FileChooser::setFileName(const QString& name) {
    if (file_name_ == name) return;
    file_name_ = name;
    // A refusal and a pending replacement belong to the name they were raised for. Dropping them
    // here means a new name that also exists has to be confirmed by itself; setting the same name
    // again returns above and keeps the confirmation.
    refusal_.clear();
    replace_path_.clear();
    emit changed();
}

bool FileChooser::platformDialogs() {
    // The test Qt Quick Dialogs make before they fall back to their own QML dialogs, which this
    // dialog stands in for.
    static const bool offered = [] {
        // The result is computed once and kept for the life of the process, so the first call has
        // to come after the QGuiApplication exists, or false sticks.
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return false;
        if (QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs)) return false;
        const QPlatformTheme* theme = QGuiApplicationPrivate::platformTheme();
        if (theme == nullptr || !theme->usePlatformNativeDialog(QPlatformTheme::FileDialog)) return false;
        // The theme may claim native dialogs and still create no helper, so one is made as a trial
        // and destroyed at once.
        const std::unique_ptr<QPlatformDialogHelper> helper(
            theme->createPlatformDialogHelper(QPlatformTheme::FileDialog));
        return helper != nullptr;
    }();
    return offered;
}

QStringList FileChooser::filterPatterns(const QString& filter) {
    // Taking the last pair of parentheses lets a label have its own: "Cloud (LAS) (*.laz *.las)"
    // yields "*.laz" and "*.las". Without a pair the whole text is read as patterns.
    const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
    const qsizetype close = filter.lastIndexOf(QLatin1Char(')'));
    const QString patterns = open >= 0 && close > open ? filter.mid(open + 1, close - open - 1) : filter;
    return patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

int FileChooser::filterMatching(const QString& name) const {
    for (int i = 0; i < name_filters_.size(); ++i) {
        for (const QString& pattern : filterPatterns(name_filters_.at(i))) {
            // The converted pattern is anchored at both ends, so "*.las" matches "A.LAS" but not
            // "a.las.bak".
            const QRegularExpression match(QRegularExpression::wildcardToRegularExpression(pattern),
                                           QRegularExpression::CaseInsensitiveOption);
            if (match.match(name).hasMatch()) return i;
        }
    }
    return -1;
}

QUrl FileChooser::startFolder(const QList<QUrl>& folders) const {
    for (const QUrl& url : folders) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        // A relative file URL would be looked up against the process's working directory, so it is
        // passed over.
        if (QDir::isAbsolutePath(path) && QFileInfo(path).isDir())
            return QUrl::fromLocalFile(QDir::cleanPath(path));
    }
    return QUrl::fromLocalFile(home_folder());
}

void FileChooser::start(const QList<QUrl>& folders, const QString& proposed_name) {
    folder_ = startFolder(folders).toLocalFile();
    file_name_ = QFileInfo(proposed_name).fileName();
    // A name that no filter matches gives -1, which max() turns into the first filter. The fields
    // are set directly instead of through the setters, so the folder is read once, after the
    // folder and filter are both in place.
    filter_index_ = file_name_.isEmpty() ? 0 : std::max(0, filterMatching(file_name_));
    refusal_.clear();
    replace_path_.clear();
    chosen_.clear();
    list();
}

bool FileChooser::show(const QString& folder) {
    const QFileInfo info(folder);
    // A path that is no folder leaves the state untouched, and the callers can tell from the
    // result.
    if (!info.isDir()) return false;
    folder_ = QDir::cleanPath(info.absoluteFilePath());
    refusal_.clear();
    // The same typed name means another file in another folder, so a pending replacement ends
    // here. The typed name itself stays.
    replace_path_.clear();
    list();
    return true;
}

void FileChooser::enter(const QString& name) {
    // In a folder ask the name field may still hold the folder just entered. Left there, "data"
    // would resolve to "data/data" on accept; empty, it answers with the folder on view.
    if (show(QDir(folder_).absoluteFilePath(name)) && mode_ == Folder) setFileName({});
}

void FileChooser::up() {
    QDir folder(folder_);
    // cdUp() fails at the root, and the view then stays where it is.
    if (folder.cdUp()) show(folder.absolutePath());
}

void FileChooser::goTo(const QUrl& folder) {
    if (folder.isLocalFile()) show(folder.toLocalFile());
}

void FileChooser::goHome() {
    show(home_folder());
}

void FileChooser::pick(const QString& name, bool adding) {
    if (!adding || mode_ != OpenFiles) {
        setFileName(name);
        return;
    }
    QStringList names = typedNames();
    // Adding works as a toggle. With "a.las" in the field, picking b.las gives "a.las" "b.las",
    // both quoted; picking a.las again leaves b.las alone.
    if (names.contains(name)) {
        names.removeAll(name);
    } else {
        names.append(name);
    }
    // One name goes in without quotes, the form typedNames() takes whole. With none left, the join
    // below yields an empty field.
    if (names.size() == 1) {
        setFileName(names.front());
        return;
    }
    QStringList quoted_names;
    for (const QString& each : names) quoted_names.append(quoted(each));
    setFileName(quoted_names.join(QLatin1Char(' ')));
}

QStringList FileChooser::typedNames() const {
    const QString text = file_name_.trimmed();
    if (text.isEmpty()) return {};
    // Quotes separate names in OpenFiles mode alone; elsewhere, and in text without quotes, the
    // whole text is one name, spaces included.
    if (mode_ != OpenFiles || !text.contains(QLatin1Char('"'))) return {text};
    QStringList names;
    static const QRegularExpression quoted_name(QStringLiteral("\"([^\"]+)\""));
    // Text outside the quotes is dropped, and a pair of quotes with nothing between them gives no
    // name, so the result can be empty although the field is not.
    for (auto it = quoted_name.globalMatch(text); it.hasNext();) names.append(it.next().captured(1));
    return names;
}

QString FileChooser::resolved(const QString& typed) const {
    const QString text = typed.trimmed();
    if (text == QStringLiteral("~")) return home_folder();
    if (text.startsWith(QStringLiteral("~/")))
        return QDir::cleanPath(QDir(home_folder()).filePath(text.mid(2)));
    // absoluteFilePath() returns an absolute path as it is, so a typed full path overrides the
    // folder on view. cleanPath() then folds "..": "../b.las" typed in "/runs/a" becomes
    // "/runs/b.las".
    return QDir::cleanPath(QDir(folder_).absoluteFilePath(text));
}

// Returns false so that callers can return the refusal directly. It leaves replace_path_ alone,
// because acceptSave() sets that just before refusing.
bool FileChooser::refuse(const QString& sentence) {
    refusal_ = sentence;
    chosen_.clear();
    emit changed();
    return false;
}

bool FileChooser::answer(const QStringList& paths) {
    chosen_.clear();
    for (const QString& path : paths) chosen_.append(QUrl::fromLocalFile(path));
    refusal_.clear();
    replace_path_.clear();
    emit changed();
    return true;
}

bool FileChooser::accept() {
    // Cleared first because showing a named folder returns false without passing through refuse(),
    // and an earlier answer must not survive it.
    chosen_.clear();
    const QStringList names = typedNames();
    // Folder mode comes before the empty-name refusal, since an empty name here means the folder
    // on view.
    if (mode_ == Folder) return names.isEmpty() ? answer({folder_}) : acceptFolder(resolved(names.front()));
    if (names.isEmpty()) {
        return refuse(mode_ == SaveFile ? QStringLiteral("Type a name for the file.")
                                        : QStringLiteral("Choose a file, or type its name."));
    }
    // Tested before the save branch, so saving under an existing folder's name opens that folder
    // instead of offering to replace it.
    if (names.size() == 1 && QFileInfo(resolved(names.front())).isDir()) {
        // A folder's name shows that folder, as Enter on it would in any file dialog.
        show(resolved(names.front()));
        setFileName({});
        return false;
    }
    if (mode_ == SaveFile) return acceptSave(resolved(names.front()));
    QStringList paths;
    // The answer holds every name or none: the first one that fails ends the loop and the paths
    // gathered so far are discarded.
    for (const QString& name : names) {
        const QString path = resolved(name);
        const QFileInfo info(path);
        if (info.isDir()) return refuse(QStringLiteral("\"%1\" is a folder, not a file.").arg(name));
        if (!info.exists()) {
            return refuse(QStringLiteral("There is no file \"%1\" in %2.")
                              .arg(name, QDir::toNativeSeparators(folder_)));
        }
        paths.append(path);
    }
    return answer(paths);
}

bool FileChooser::acceptFolder(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir()) return answer({path});
    if (info.exists()) return refuse(QStringLiteral("\"%1\" is a file, not a folder.").arg(info.fileName()));
    if (!creates_folders_) {
        return refuse(QStringLiteral("There is no folder \"%1\" in %2.")
                          .arg(info.fileName(), QDir::toNativeSeparators(info.path())));
    }
    // mkdir() makes a single level, so the parent has to exist: "/runs/new" needs "/runs".
    if (!QFileInfo(info.path()).isDir()) {
        return refuse(QStringLiteral("There is no folder %1.").arg(QDir::toNativeSeparators(info.path())));
    }
    if (!QDir(info.path()).mkdir(info.fileName())) {
        return refuse(QStringLiteral("Could not make the folder %1.").arg(QDir::toNativeSeparators(path)));
    }
    // Rereads the folder on view, so that a folder made directly in it shows among the entries.
    list();
    return answer({path});
}

QString FileChooser::completedSavePath(const QString& path, int filter_index) const {
    // A name typed without an extension takes the dialog's own suffix, else that of the filter
    // chosen, as the format the user picked.
    const QString suffix = !default_suffix_.isEmpty() ? default_suffix_
                           : filter_index >= 0 && filter_index < name_filters_.size()
                               ? filter_extension(name_filters_.at(filter_index))
                               : QString();
    // An extension already typed is kept, even an unfamiliar one: with a "*.laz" filter "scan"
    // becomes "scan.laz", while "scan.v2" stays. ".hidden" counts as having none and becomes
    // ".hidden.laz".
    if (suffix.isEmpty() || extension_dot(path) >= 0) return path;
    // "name." takes the suffix after its own dot rather than gaining a second one.
    return path + (path.endsWith(QLatin1Char('.')) ? suffix : QLatin1Char('.') + suffix);
}

QUrl FileChooser::completedSaveFile(const QUrl& file, int filter_index) const {
    if (mode_ != SaveFile || !file.isLocalFile()) return file;
    const QString path = file.toLocalFile();
    const QString completed = completedSavePath(path, filter_index);
    return completed == path ? file : QUrl::fromLocalFile(completed);
}

bool FileChooser::acceptSave(const QString& typed_path) {
    // Completed before the checks, so that the existence test looks at the file that would be
    // answered: "scan" asks about "scan.laz".
    const QString path = completedSavePath(typed_path, filter_index_);
    const QFileInfo info(path);
    const QFileInfo parent(info.path());
    if (!parent.isDir()) {
        return refuse(QStringLiteral("There is no folder %1.").arg(QDir::toNativeSeparators(info.path())));
    }
    if (!parent.isWritable()) {
        return refuse(
            QStringLiteral("The folder %1 cannot be written to.").arg(QDir::toNativeSeparators(info.path())));
    }
    // The first accept stores the full path and refuses; a second one with the same path passes.
    // Comparing completed paths means that "scan", confirmed as "scan.laz", is asked about again
    // once another filter makes it "scan.ply".
    if (info.exists() && replace_path_ != path) {
        replace_path_ = path;
        return refuse(
            QStringLiteral("\"%1\" is already there. Accept again to replace it.").arg(info.fileName()));
    }
    return answer({path});
}

void FileChooser::list() {
    entries_.clear();
    entries_left_out_ = 0;
    QDir folder(folder_);
    // AllDirs lists folders whatever the name filters say, so folders remain reachable under a
    // filter such as "*.laz".
    QDir::Filters kinds = QDir::AllDirs | QDir::NoDotAndDotDot;
    if (mode_ != Folder) {
        kinds |= QDir::Files;
        if (filter_index_ >= 0 && filter_index_ < name_filters_.size()) {
            folder.setNameFilters(filterPatterns(name_filters_.at(filter_index_)));
        }
    }
    folder.setFilter(kinds);
    folder.setSorting(QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
    const QFileInfoList infos = folder.entryInfoList();
    // The C locale keeps sizes alike on every system; 1500000 bytes reads "1.5 MB".
    const QLocale c_locale = QLocale::c();
    for (const QFileInfo& info : infos) {
        if (entries_.size() >= kMaxEntries) {
            // Folders sort first, so files are the first to be cut. With 5200 entries, 5000 are
            // kept and 200 reported as left out.
            entries_left_out_ = static_cast<int>(infos.size()) - kMaxEntries;
            break;
        }
        const bool is_folder = info.isDir();
        entries_.append(
            QVariantMap{{QStringLiteral("name"), info.fileName()},
                        {QStringLiteral("folder"), is_folder},
                        {QStringLiteral("detail"),
                         is_folder ? QStringLiteral("folder")
                                   : c_locale.formattedDataSize(info.size(), 1, QLocale::DataSizeSIFormat)}});
    }
    emit changed();
}

}  // namespace zavrin::desktop
