#include "bridges/operator_log.hpp"

#include <QDebug>

namespace zavrin::desktop {

// Through Qt's message handler, which writes the line to the log file and the console.

void log_operator_event(const QString& text) {
    qInfo().noquote() << text;
}

void log_operator_refusal(const QString& text) {
    qWarning().noquote() << text;
}

}  // namespace zavrin::desktop
