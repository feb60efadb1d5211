import Zavrin.NotInstalledAnywhere
import QtQuick

// Imports a module that no machine has.
Item {}
