/*
 * Lists the extensions of the export families and checks a file name against them. The check works
 * on the text of the path alone, so the file need not exist.
 */
#include "services/export_names.hpp"

#include <QFileInfo>

namespace zavrin::desktop {

ExportFamily capture_plain_exports() {
    return {QStringLiteral("plain"),
            {QStringLiteral("laz"), QStringLiteral("las"), QStringLiteral("e57"), QStringLiteral("ply"),
             QStringLiteral("pcd"), QStringLiteral("tum")}};
}

ExportFamily replay_plain_exports(bool gnss_offered) {
    ExportFamily family = capture_plain_exports();
    // Extends this call's own copy; the capture family stays without the GNSS formats.
    if (gnss_offered) family.extensions << QStringLiteral("ubx") << QStringLiteral("obs");
    return family;
}

ExportFamily georeferenced_exports() {
    return {QStringLiteral("georeferenced"),
            {QStringLiteral("laz"), QStringLiteral("las"), QStringLiteral("e57"), QStringLiteral("ply"),
             QStringLiteral("csv")}};
}

QString export_name_refusal(const QString& path, const ExportFamily& family) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "Scan.LAZ" gives "laz"; ".laz" and "scan" give an empty extension, which is in no family and
    // so is refused.
    const QString extension = dot > 0 ? name.mid(dot + 1).toLower() : QString();
    if (family.extensions.contains(extension)) return {};
    // The three-argument arg() substitutes in one pass, so a "%2" inside the file name stays as
    // typed.
    return QStringLiteral("Not exported: \"%1\" does not end in an extension the %2 exports write (.%3).")
        .arg(name, family.name, family.extensions.join(QStringLiteral(", .")));
}

}  // namespace zavrin::desktop
