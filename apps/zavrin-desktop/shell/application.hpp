#pragma once

#include <QUrl>

namespace zavrin::desktop {

// The program: starts up in its fixed order, runs the event loop and shuts down in reverse.
// Returns the event loop's result, or 1 when the root component yields no root object.
int run_application(int& argc, char** argv, const QUrl& root_component);

}  // namespace zavrin::desktop
