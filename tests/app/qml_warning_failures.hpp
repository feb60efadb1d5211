#pragma once

class QQmlEngine;

namespace zavrin::desktop::test {

// Fails the running test function on every warning of the engine that a module, type or file
// could not be loaded or a value could not be assigned ("Failed to load", "is not installed",
// "is not a type", "Cannot assign"); one outside a test function (while a test file's items are
// made) is kept for report_qml_warning_failures. The warnings are still printed as before.
void fail_on_qml_warnings(QQmlEngine& engine);

// Prints every failing warning seen outside a test function as a failure line; their number.
int report_qml_warning_failures();

}  // namespace zavrin::desktop::test
