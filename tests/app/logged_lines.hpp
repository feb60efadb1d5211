#pragma once

// The messages Qt's handler is given while a test runs: the lines the log file would keep.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace zavrin::desktop::test {

// Collects the messages logged while it lives; the handler it took the place of comes back after.
class LoggedLines {
public:
    LoggedLines() {
        current() = this;
        previous_ = qInstallMessageHandler(keep);
    }
    ~LoggedLines() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    LoggedLines(const LoggedLines&) = delete;
    LoggedLines& operator=(const LoggedLines&) = delete;

    // Every message, and those said as warnings (the log file's WARN lines).
    const QStringList& lines() const { return lines_; }
    const QStringList& warnings() const { return warnings_; }

    // The rest of the first line that starts with `start`, or nothing.
    std::optional<QString> after(const QString& start) const {
        for (const QString& line : lines_) {
            if (line.startsWith(start)) return line.mid(start.size());
        }
        return std::nullopt;
    }

private:
    static LoggedLines*& current() {
        static LoggedLines* collecting = nullptr;
        return collecting;
    }
    static void keep(QtMsgType type, const QMessageLogContext&, const QString& text) {
        LoggedLines* const collecting = current();
        if (collecting == nullptr) return;
        collecting->lines_.append(text);
        if (type == QtWarningMsg) collecting->warnings_.append(text);
    }

    QStringList lines_;
    QStringList warnings_;
    QtMessageHandler previous_ = nullptr;
};

}  // namespace zavrin::desktop::test
