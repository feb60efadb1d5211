/*
 * Hands the command line and root QML URL to run_application and returns its status.
 */
#include "shell/application.hpp"

int main(int argc, char** argv) {
    return zavrin::desktop::run_application(argc, argv, QUrl(QStringLiteral("qrc:/Zavrin/Main.qml")));
}
