import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Session
import Velmora.Components

// "Set up two-factor": password, then the key and its first code, then the recovery codes.
// Behaviour lives in TwoStepSetUpSheetModel; this file lays out and binds.
ColumnLayout {
    id: root
    objectName: "vl-twostep-setup"
    required property TwoStepSetUpSheetModel model
    spacing: Theme.spacing * 1.5

    function focusFirst() {
        if (root.model.step === 1)
            password.focusField(false)
        else if (root.model.step === 2)
            code.focusField(false)
        else
            doneButton.forceActiveFocus()
    }

    Connections {
        target: root.model
        function onStepChanged() { Qt.callLater(root.focusFirst) }
    }

    VlLabel {
        Layout.fillWidth: true
        text: root.model.title
        font.pixelSize: Theme.fontTitle
        font.weight: Font.DemiBold
        Accessible.role: Accessible.Heading
    }
    VlLabel {
        Layout.fillWidth: true
        color: Theme.textMuted
        text: root.model.subtitle
    }

    // Step 1: the password.
    VlTextField {
        id: password
        visible: root.model.step === 1
        Layout.fillWidth: true
        label: "Your password"
        fieldObjectName: "vl-twostep-password"
        echoMode: TextInput.Password
        enabled: !root.model.busy
        text: root.model.password
        onTextChanged: root.model.password = text
        onAccepted: root.model.enroll()
    }

    // Step 2: the key and the first code.
    Rectangle {
        visible: root.model.step === 2
        Layout.fillWidth: true
        implicitHeight: key.implicitHeight + 2 * Theme.spacing
        radius: Theme.radius
        color: Theme.surfaceAlt
        border.color: Theme.border
        VlLabel {
            id: key
            objectName: "vl-twostep-key"
            anchors.fill: parent
            anchors.margins: Theme.spacing
            horizontalAlignment: Text.AlignHCenter
            font.family: "monospace"
            font.pixelSize: Theme.fontTitle
            text: root.model.keyText
        }
    }
    VlButton {
        visible: root.model.step === 2
        Layout.alignment: Qt.AlignHCenter
        text: "Copy key"
        onClicked: root.model.copyKey()
    }
    VlTextField {
        id: code
        visible: root.model.step === 2
        Layout.fillWidth: true
        label: "6-digit code"
        fieldObjectName: "vl-twostep-setup-code"
        placeholderText: "123456"
        inputMethodHints: Qt.ImhDigitsOnly
        enabled: !root.model.busy
        text: root.model.code
        onTextChanged: {
            root.model.code = text
            if (text !== root.model.code)
                text = root.model.code
        }
        onAccepted: root.model.turnOn()
    }

    // Step 3: the recovery codes, in two columns.
    GridLayout {
        objectName: "vl-twostep-codes"
        visible: root.model.step === 3
        Layout.fillWidth: true
        columns: 2
        columnSpacing: Theme.padding
        rowSpacing: Theme.spacing / 2
        Repeater {
            model: root.model.recoveryCodes
            delegate: VlLabel {
                required property string modelData
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                font.family: "monospace"
                text: modelData
            }
        }
    }

    VlLabel {
        objectName: "vl-twostep-error"
        visible: text.length > 0
        Layout.fillWidth: true
        color: Theme.danger
        text: root.model.error
        Accessible.role: Accessible.AlertMessage
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacing
        Item { Layout.fillWidth: true }
        VlButton {
            objectName: "vl-twostep-not-now"
            visible: root.model.step < 3
            text: "Not now"
            onClicked: root.model.dismiss()
        }
        VlButton {
            visible: root.model.step === 1
            primary: true
            text: "Use an authenticator app"
            enabled: root.model.canEnroll
            onClicked: root.model.enroll()
        }
        VlButton {
            visible: root.model.step === 2
            primary: true
            text: "Turn on"
            enabled: root.model.canTurnOn
            onClicked: root.model.turnOn()
        }
        VlButton {
            visible: root.model.step === 3
            text: "Copy codes"
            onClicked: root.model.copyCodes()
        }
        VlButton {
            id: doneButton
            visible: root.model.step === 3
            primary: true
            text: "Done"
            onClicked: root.model.done()
        }
    }
}
