import QtQuick

// The states that the window frame receives as numbers, by name.
QtObject {
    // A session bridge's `fixedFrame`: the frame the map is drawn in.
    enum FixedFrame {
        Map = 0,
        Sensor = 1,
        Odometry = 2
    }

    // The calibration runs the Calibration menu opens, as the calibration screen numbers them.
    enum CalibrationFlow {
        CameraExtrinsic = 0,
        AntennaLeverArm = 1,
        CameraTimeOffset = 2,
        PhotometricResponse = 3,
        SequoiaMount = 4
    }
}
