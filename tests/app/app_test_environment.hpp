#pragma once

#include <QString>

namespace zavrin::desktop::test {

// A fresh folder under the sandbox that the test environment made for this process.
QString make_test_folder(const QString& name);

}  // namespace zavrin::desktop::test

#include <ostream>

// Readable QString values in test failure messages.
inline void PrintTo(const QString& text, std::ostream* stream) {
    *stream << '"' << text.toStdString() << '"';
}
