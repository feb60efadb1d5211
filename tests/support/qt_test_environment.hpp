#pragma once

// The one environment of the Qt tests of the desktop application. Linked into a test program,
// it makes a sandbox for the process before the first test: HOME (unless a keyring session gave
// the program its own) and the XDG folders point into it, so settings, logs and crash reports
// never reach the user's own, and a QCoreApplication with the real program's names lives for the
// whole run. The sandbox is removed after the last test.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <ostream>
#include <string>

namespace zavrin::desktop::test {

const std::filesystem::path& sandbox_root();
// Where QSettings keeps the application's INI file in this sandbox.
std::filesystem::path settings_folder();
// Empties the current and legacy settings stores.
void clear_all_settings();
// A fresh empty folder inside the sandbox, numbered so that no two calls share one.
std::filesystem::path fresh_folder(const std::string& name);
// The sandbox folder of that name, emptied.
QString make_test_folder(const QString& name);
// Runs a program, returns its exit code (-1 when it could not start); output in `output`.
int run_program(const QString& program, const QStringList& arguments, QString* output = nullptr,
                const QStringList& extra_environment = {}, const QByteArray& input = {});
std::string read_text_file(const std::filesystem::path& file);
void write_text_file(const std::filesystem::path& file, const std::string& text);

}  // namespace zavrin::desktop::test

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* stream) {
    *stream << '"' << text.toStdString() << '"';
}
