#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>

namespace zavrin::desktop::test {

// The per-process sandbox: HOME and the XDG folders point into it, QStandardPaths runs in test
// mode, and the application names are those of the real program.
const std::filesystem::path& sandbox_root();
// Where QSettings keeps the application's INI file in this sandbox.
std::filesystem::path settings_folder();
// Empties the current and legacy settings stores.
void clear_all_settings();
// A fresh empty folder inside the sandbox.
std::filesystem::path fresh_folder(const std::string& name);
// Runs a program, returns its exit code (-1 when it could not start); output in `output`.
int run_program(const QString& program, const QStringList& arguments, QString* output = nullptr,
                const QStringList& extra_environment = {}, const QByteArray& input = {});
std::string read_text_file(const std::filesystem::path& file);
void write_text_file(const std::filesystem::path& file, const std::string& text);

}  // namespace zavrin::desktop::test
