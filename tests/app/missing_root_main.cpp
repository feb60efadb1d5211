// The application with a root component that does not exist: start-up must end with exit
// code 1 after the ordered shut-down.
#include "shell/application.hpp"

int main(int argc, char** argv) {
    return zavrin::desktop::run_application(argc, argv, QUrl(QStringLiteral("qrc:/Zavrin/Missing.qml")));
}
