import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Session
import Velmora.Components

// "Confirm it’s you": a code from the authenticator app or a recovery code. Behaviour lives in
// TwoStepVerifySheetModel; this file lays out and binds.
ColumnLayout {
    id: root
    objectName: "vl-twostep-verify"
    required property TwoStepVerifySheetModel model
    spacing: Theme.spacing * 1.5

    function focusFirst() {
        if (root.model.showCode)
            code.focusField(false)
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
    VlTextField {
        id: code
        visible: root.model.showCode
        Layout.fillWidth: true
        label: "Code from your authenticator app, or a recovery code"
        fieldObjectName: "vl-twostep-code"
        placeholderText: "123456"
        maximumLength: 64
        inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
        enabled: !root.model.busy
        text: root.model.entry
        onTextChanged: root.model.entry = text
        onAccepted: root.model.verify()
    }
    VlLabel {
        objectName: "vl-twostep-no-method"
        visible: text.length > 0
        Layout.fillWidth: true
        text: root.model.noMethodText
    }
    VlCheckBox {
        objectName: "vl-twostep-trust"
        visible: root.model.showTrust && root.model.showCode
        text: "Trust this computer for 30 days"
        enabled: !root.model.busy
        checked: root.model.trustDevice
        onToggled: root.model.trustDevice = checked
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
            text: "Not now"
            onClicked: root.model.dismiss()
        }
        VlButton {
            objectName: "vl-twostep-verify-button"
            visible: root.model.showCode
            primary: true
            text: "Verify code"
            enabled: root.model.canVerify
            onClicked: root.model.verify()
        }
    }
}
