#include "qml_warning_failures.hpp"

#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QQmlError>
#include <QStringList>
#include <QtTest>

#include <cstdio>

namespace zavrin::desktop::test {
namespace {

// What the QML engine says when an import, a type, a component file or an assignment failed, or
// when a binding or a handler threw (it read a property of null, or a name that is not there), or when
// bindings fed each other in a loop, or when a picture was asked of an image provider the engine
// does not have: the interface then lacks a part or shows a value it never computed, however the
// test that made it goes on.
const char* const kFailingWarnings[] = {
    "Failed to load", "is not installed", "is not a type",         "Cannot assign",
    "TypeError:",     "ReferenceError:",  "Binding loop detected", "Invalid image provider"};

// Warnings of the GUI thread outside any test function, reported when the run ends.
QStringList outside_test_functions;

bool is_failing(const QString& message) {
    for (const char* words : kFailingWarnings) {
        if (message.contains(QLatin1String(words))) return true;
    }
    return false;
}

void judge(const QList<QQmlError>& warnings) {
    for (const QQmlError& warning : warnings) {
        const QString message = warning.toString();
        if (!is_failing(message)) continue;
        if (QTest::currentTestFunction() != nullptr) {
            const QByteArray text = "QML warning: " + message.toUtf8();
            const QByteArray file = warning.url().toString().toUtf8();
            QTest::qFail(text.constData(), file.constData(), warning.line());
        } else {
            outside_test_functions.append(message);
        }
    }
}

}  // namespace

void fail_on_qml_warnings(QQmlEngine& engine) {
    // The engine still prints each warning; this only judges it.
    QObject::connect(&engine, &QQmlEngine::warnings, &engine, judge);
}

int report_qml_warning_failures() {
    for (const QString& message : outside_test_functions) {
        std::fprintf(stdout, "FAIL!  : QML warning outside a test function: %s\n", qPrintable(message));
    }
    std::fflush(stdout);
    return static_cast<int>(outside_test_functions.size());
}

}  // namespace zavrin::desktop::test
