#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QUrl>

namespace zavrin::desktop {

// File URLs of local paths for QML: dialog pre-fills and folders handed to the desktop. A path is
// taken as the platform writes it, so a backslash in a Linux file name stays part of that name.
class LocalFileUrls : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The folder that holds `path`; an empty URL for an empty path.
    Q_INVOKABLE QUrl folderOf(const QString& path) const;
    // `file_name` in the folder that holds `path`; the name alone, as a relative file URL, when
    // `path` is empty.
    Q_INVOKABLE QUrl fileBeside(const QString& path, const QString& file_name) const;
    // `file_name` in the folder of a file URL; an empty URL when the folder is not a local one.
    Q_INVOKABLE QUrl fileIn(const QUrl& folder, const QString& file_name) const;
    // The absolute local path of a file URL, for the bridges that take paths; empty for a URL
    // that names no local file.
    Q_INVOKABLE QString toLocalFile(const QUrl& url) const;
    // A local path as a file URL; an empty URL for an empty path.
    Q_INVOKABLE QUrl fromLocalFile(const QString& path) const;
};

}  // namespace zavrin::desktop
