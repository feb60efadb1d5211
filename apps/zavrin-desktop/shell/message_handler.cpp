/*
 * Brings text from Qt and the lower layers to standard error and the application log, and
 * registers the fonts. Platform warnings are turned into Qt warnings, so they reach the log
 * through whatever Qt message handler is installed.
 */
#include "shell/message_handler.hpp"

#include "shell/app_log.hpp"

#include <QByteArray>
#include <QDebug>
#include <QFontDatabase>
#include <QStringList>

#include <unistd.h>

#include <cerrno>

namespace zavrin::desktop {

namespace {

void write_to_standard_error(const QByteArray& bytes) {
    qsizetype written = 0;
    while (written < bytes.size()) {
        // write may take only part of the bytes, so each pass resumes at the offset reached so
        // far.
        const ssize_t result = ::write(STDERR_FILENO, bytes.constData() + written,
                                       static_cast<std::size_t>(bytes.size() - written));
        if (result <= 0) {
            // A signal can interrupt the call before anything is written, and then it is tried
            // again. Any other failure drops the rest, since a Qt warning from here would re-enter
            // the handler.
            if (result < 0 && errno == EINTR) {
                continue;
            }
            return;
        }
        written += result;
    }
}

}  // namespace

void log_message_handler(QtMsgType type, const QMessageLogContext& /*context*/, const QString& message) {
    write_to_standard_error(message.toUtf8() + '\n');
    if (AppLog* log = AppLog::instance()) {
        log->append(static_cast<int>(type), message);
    }
}

void forward_platform_warning(const std::string& text) {
    // Without noquote, QDebug would put the string in quotes and escape its special characters.
    qWarning().noquote() << QString::fromStdString(text);
}

void load_application_fonts() {
    const QStringList fonts = {
        QStringLiteral(":/fonts/fonts/IBMPlexSans-Regular.ttf"),
        QStringLiteral(":/fonts/fonts/IBMPlexSans-Medium.ttf"),
        QStringLiteral(":/fonts/fonts/IBMPlexSans-SemiBold.ttf"),
        QStringLiteral(":/fonts/fonts/IBMPlexMono-Regular.ttf"),
        QStringLiteral(":/fonts/fonts/IBMPlexMono-Medium.ttf"),
        QStringLiteral(":/fonts/fonts/IBMPlexMono-SemiBold.ttf"),
    };
    for (const QString& font : fonts) {
        QFontDatabase::addApplicationFont(font);
    }
}

}  // namespace zavrin::desktop
