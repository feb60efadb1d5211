/*
 * Builds file URLs from paths with QUrl::fromLocalFile, using path text alone without looking at
 * the disk. Empty or non-local input is handled before conversion.
 */
#include "services/local_file_urls.hpp"

#include <QDir>
#include <QFileInfo>

namespace zavrin::desktop {

QUrl LocalFileUrls::folderOf(const QString& path) const {
    if (path.isEmpty()) return {};
    return QUrl::fromLocalFile(QFileInfo(path).path());
}

QUrl LocalFileUrls::fileBeside(const QString& path, const QString& file_name) const {
    if (path.isEmpty()) return QUrl::fromLocalFile(file_name);
    // filePath() returns an absolute `file_name` unchanged, so the folder applies to relative
    // names: "/runs/a.laz" with "b.laz" gives "/runs/b.laz".
    return QUrl::fromLocalFile(QDir(QFileInfo(path).path()).filePath(file_name));
}

QUrl LocalFileUrls::fileIn(const QUrl& folder, const QString& file_name) const {
    if (!folder.isLocalFile()) return {};
    return QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(file_name));
}

QString LocalFileUrls::toLocalFile(const QUrl& url) const {
    return url.isLocalFile() ? url.toLocalFile() : QString();
}

QUrl LocalFileUrls::fromLocalFile(const QString& path) const {
    if (path.isEmpty()) return {};
    return QUrl::fromLocalFile(path);
}

}  // namespace zavrin::desktop
