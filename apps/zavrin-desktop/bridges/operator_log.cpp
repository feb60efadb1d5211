#include "bridges/operator_log.hpp"

#include "services/event_line_classification.hpp"

#include <QByteArray>
#include <QDebug>

namespace zavrin::desktop {

namespace {

// Through Qt's message handler, which writes the line to the log file and the console.
void log_at(const LogLineClass& kind, const QString& text) {
    if (kind.level == "ERROR") {
        qCritical().noquote() << text;
    } else if (kind.level == "WARN") {
        qWarning().noquote() << text;
    } else {
        qInfo().noquote() << text;
    }
}

}  // namespace

void log_operator_event(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    log_at(classify_log_line(bytes.constData(), static_cast<std::size_t>(bytes.size())), text);
}

void log_operator_refusal(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    log_at(classify_marked_event("warn", bytes.constData(), static_cast<std::size_t>(bytes.size())), text);
}

}  // namespace zavrin::desktop
