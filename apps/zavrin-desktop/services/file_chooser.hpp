#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantList>

namespace zavrin::desktop {

// One ask for a file or a folder, as the application's own file dialog shows it: the folder on
// view and its entries under the chosen filter, the name typed into the dialog and, once
// accepted, the answer. The typed name is the answer: it is resolved against the folder on view
// when it is accepted, however it was typed (Enter or the accept button), and every answer is
// an absolute local path handed out as a file URL made by QUrl::fromLocalFile.
class FileChooser : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Mode mode READ mode WRITE setMode NOTIFY changed)
    Q_PROPERTY(QStringList nameFilters READ nameFilters WRITE setNameFilters NOTIFY changed)
    Q_PROPERTY(int filterIndex READ filterIndex WRITE setFilterIndex NOTIFY changed)
    // The filters as a select box offers them: "number|filter".
    Q_PROPERTY(QStringList filterChoices READ filterChoices NOTIFY changed)
    // Added to a saved name typed without an extension; empty adds that of the filter on view
    // when it names one extension.
    Q_PROPERTY(QString defaultSuffix READ defaultSuffix WRITE setDefaultSuffix NOTIFY changed)
    // A folder ask makes the folder a typed name names when it is not there yet.
    Q_PROPERTY(bool createsFolders READ createsFolders WRITE setCreatesFolders NOTIFY changed)
    Q_PROPERTY(QUrl folder READ folder NOTIFY changed)
    Q_PROPERTY(QString folderPath READ folderPath NOTIFY changed)
    // The folder on view, folders first: maps with "name" (text), "folder" (bool) and "detail"
    // (the size of a file); at most kMaxEntries of them.
    Q_PROPERTY(QVariantList entries READ entries NOTIFY changed)
    // Entries of the folder left out of `entries` to keep the list bounded.
    Q_PROPERTY(int entriesLeftOut READ entriesLeftOut NOTIFY changed)
    Q_PROPERTY(QString fileName READ fileName WRITE setFileName NOTIFY changed)
    // Why the last accept gave no answer, in a sentence; empty when it did or none was tried.
    Q_PROPERTY(QString refusal READ refusal NOTIFY changed)
    // The file named exists: the next accept of the same name replaces it.
    Q_PROPERTY(bool replacing READ replacing NOTIFY changed)
    Q_PROPERTY(QList<QUrl> chosen READ chosen NOTIFY changed)
    // The platform shows file dialogs of its own (Windows, macOS, a desktop's theme plugin).
    Q_PROPERTY(bool platformDialogs READ platformDialogs CONSTANT)

public:
    enum Mode { OpenFile, OpenFiles, SaveFile, Folder };
    Q_ENUM(Mode)

    static constexpr int kMaxEntries = 5000;

    using QObject::QObject;

    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    QStringList nameFilters() const { return name_filters_; }
    void setNameFilters(const QStringList& filters);
    int filterIndex() const { return filter_index_; }
    QStringList filterChoices() const;
    // Choosing another filter while saving gives the typed name that filter's extension.
    void setFilterIndex(int index);
    QString defaultSuffix() const { return default_suffix_; }
    void setDefaultSuffix(const QString& suffix);
    bool createsFolders() const { return creates_folders_; }
    void setCreatesFolders(bool creates);
    QUrl folder() const { return QUrl::fromLocalFile(folder_); }
    QString folderPath() const { return folder_; }
    QVariantList entries() const { return entries_; }
    int entriesLeftOut() const { return entries_left_out_; }
    QString fileName() const { return file_name_; }
    void setFileName(const QString& name);
    QString refusal() const { return refusal_; }
    bool replacing() const { return !replace_path_.isEmpty(); }
    QList<QUrl> chosen() const { return chosen_; }
    static bool platformDialogs();

    // Starts an ask: the first of `folders` that is an existing local folder is shown (the
    // user's home when none is), the name field holds the file name of `proposed_name` (any
    // folder part is dropped) and the first filter that matches that name is chosen.
    Q_INVOKABLE void start(const QList<QUrl>& folders, const QString& proposed_name);
    // The first of `folders` that is an existing local folder, or the user's home folder.
    Q_INVOKABLE QUrl startFolder(const QList<QUrl>& folders) const;
    // Shows the named folder of the one on view.
    Q_INVOKABLE void enter(const QString& name);
    Q_INVOKABLE void up();
    Q_INVOKABLE void goTo(const QUrl& folder);
    Q_INVOKABLE void goHome();
    // An entry clicked: a file's name (or, asking for a folder, a folder's) goes into the name
    // field; with `adding`, several files are asked for and the name joins those already picked.
    Q_INVOKABLE void pick(const QString& name, bool adding = false);
    // Resolves the typed name. True with `chosen` set when it answers the ask; false with
    // `refusal` saying why, or with the folder it names shown instead.
    Q_INVOKABLE bool accept();
    // The number of the filter, from the first, whose patterns match the file name; -1 if none.
    Q_INVOKABLE int filterMatching(const QString& name) const;
    // A file to save as answered, with the extension a name typed without one takes: the default
    // suffix, else that of filter `filter_index`. Every other answer comes back unchanged, so
    // an answer of the platform's dialog follows the same rule as one of this chooser.
    Q_INVOKABLE QUrl completedSaveFile(const QUrl& file, int filter_index) const;

    // The patterns of a filter as dialogs write one: "Label (*.a *.b)", or the patterns alone.
    static QStringList filterPatterns(const QString& filter);

signals:
    void changed();

private:
    QString resolved(const QString& typed) const;
    QString completedSavePath(const QString& path, int filter_index) const;
    bool show(const QString& folder);
    void list();
    bool refuse(const QString& sentence);
    bool answer(const QStringList& paths);
    bool acceptFolder(const QString& path);
    bool acceptSave(const QString& path);
    QStringList typedNames() const;

    Mode mode_ = OpenFile;
    QStringList name_filters_;
    int filter_index_ = 0;
    QString default_suffix_;
    bool creates_folders_ = false;
    QString folder_;
    QVariantList entries_;
    int entries_left_out_ = 0;
    QString file_name_;
    QString refusal_;
    QString replace_path_;
    QList<QUrl> chosen_;
};

}  // namespace zavrin::desktop
