import QtQuick
import Zavrin.Controls

// One line under a row of narrow parameter fields: why what was typed into them was refused.
RefusalLine {}
