import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Velmora.Core
import Velmora.Session
import Velmora.Components

// Sign-in: e-mail and password, then the code step when the account asks for it. Behaviour lives
// in SignInScreenModel; this file lays out and binds.
Rectangle {
    id: root
    objectName: "vl-signin"
    required property SignInScreenModel model
    // The screen paints the theme's background itself: it is also shown alone, without the root.
    color: Theme.background

    Component.onCompleted: {
        model.shown()
        email.focusField(false)
    }

    Connections {
        target: root.model
        function onFocusRequested(field, selectAll) {
            if (field === "vl-signin-code")
                Qt.callLater(() => code.focusField(false))
            else if (field === "vl-signin-password")
                password.focusField(selectAll)
            else
                email.focusField(selectAll)
        }
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentHeight: column.implicitHeight + 2 * Theme.padding * 2
        clip: true

        ColumnLayout {
            id: column
            width: Math.min(root.width - 2 * Theme.padding, 360)
            x: (root.width - width) / 2
            y: Math.max(Theme.padding * 2, (root.height - implicitHeight) / 2)
            spacing: Theme.spacing * 1.5

            Image {
                Layout.alignment: Qt.AlignHCenter
                source: "qrc:/Velmora/App/icons/velmora.svg"
                sourceSize: Qt.size(48, 48)
                Accessible.ignored: true
            }
            VlLabel {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: root.model.step === "credentials" ? "Sign in to Velmora" : "Two-step verification"
                font.pixelSize: Theme.fontHeadline
                font.weight: Font.DemiBold
                Accessible.role: Accessible.Heading
            }

            // --- E-mail and password ------------------------------------------------------------
            ColumnLayout {
                visible: root.model.step === "credentials"
                Layout.fillWidth: true
                spacing: Theme.spacing * 1.5

                VlLabel {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.textMuted
                    text: "Your business line, on your desktop."
                }
                VlTextField {
                    id: email
                    Layout.fillWidth: true
                    label: "Email"
                    fieldObjectName: "vl-signin-email"
                    placeholderText: "you@yourcompany.com"
                    inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                    enabled: !root.model.busy
                    text: root.model.email
                    onTextChanged: root.model.email = text
                    onAccepted: password.focusField(false)
                }
                VlTextField {
                    id: password
                    Layout.fillWidth: true
                    label: "Password"
                    fieldObjectName: "vl-signin-password"
                    placeholderText: "••••••••"
                    echoMode: root.model.passwordVisible ? TextInput.Normal : TextInput.Password
                    enabled: !root.model.busy
                    text: root.model.password
                    onTextChanged: root.model.password = text
                    onAccepted: root.model.submit()
                }
                RowLayout {
                    Layout.fillWidth: true
                    VlLinkButton {
                        objectName: "vl-signin-password-toggle"
                        text: root.model.passwordToggleText
                        enabled: !root.model.busy
                        onClicked: root.model.passwordVisible = !root.model.passwordVisible
                    }
                    Item { Layout.fillWidth: true }
                    VlLinkButton {
                        text: "Forgot password?"
                        enabled: !root.model.busy
                        onClicked: root.model.openForgotPassword()
                    }
                }
                VlButton {
                    objectName: "vl-signin-submit"
                    Layout.fillWidth: true
                    primary: true
                    text: root.model.submitText
                    enabled: root.model.canSubmit
                    onClicked: root.model.submit()
                }
                VlLabel {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.textMuted
                    text: "or"
                }
                VlButton {
                    objectName: "vl-signin-passkey"
                    Layout.fillWidth: true
                    text: "Sign in with a passkey"
                    enabled: !root.model.busy
                    visible: !root.model.handoffPending
                    onClicked: root.model.startBrowserSignIn()
                }
                Rectangle {
                    visible: root.model.handoffPending
                    Layout.fillWidth: true
                    implicitHeight: pending.implicitHeight + 2 * Theme.spacing
                    radius: Theme.radius
                    color: Theme.surfaceAlt
                    border.color: Theme.border
                    RowLayout {
                        id: pending
                        anchors.fill: parent
                        anchors.margins: Theme.spacing
                        BusyIndicator {
                            running: root.model.handoffPending
                            implicitWidth: 24
                            implicitHeight: 24
                            Accessible.ignored: true
                        }
                        VlLabel {
                            Layout.fillWidth: true
                            font.pixelSize: Theme.fontSmall
                            text: "Finish signing in in your browser · this window continues on its own."
                        }
                        VlLinkButton {
                            text: "Cancel"
                            onClicked: root.model.cancelBrowserSignIn()
                        }
                    }
                }
            }

            // --- The second step ----------------------------------------------------------------
            ColumnLayout {
                visible: root.model.step !== "credentials"
                Layout.fillWidth: true
                spacing: Theme.spacing * 1.5

                VlLabel {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    color: Theme.textMuted
                    text: root.model.codeText
                }
                VlTextField {
                    id: code
                    visible: root.model.step === "code"
                    Layout.fillWidth: true
                    label: root.model.codeLabel
                    labelHidden: true
                    fieldObjectName: "vl-signin-code"
                    placeholderText: root.model.codePlaceholder
                    // Digits are filtered by the model, which keeps at most six: a pasted "123 456" must
                    // not be cut to six characters before the space is dropped.
                    maximumLength: root.model.codeMode === "totp" ? 32767 : root.model.codeMaxLength
                    inputMethodHints: root.model.codeMode === "totp" ? Qt.ImhDigitsOnly : Qt.ImhNoAutoUppercase
                    enabled: !root.model.busy
                    text: root.model.code
                    onTextChanged: {
                        root.model.code = text
                        if (text !== root.model.code)
                            text = root.model.code
                    }
                    onAccepted: root.model.verify()
                }
                VlCheckBox {
                    visible: root.model.step === "code"
                    text: "Trust this computer for 30 days"
                    enabled: !root.model.busy
                    checked: root.model.trustDevice
                    onToggled: root.model.trustDevice = checked
                }
                VlButton {
                    objectName: "vl-signin-verify"
                    visible: root.model.step === "code"
                    Layout.fillWidth: true
                    primary: true
                    text: root.model.verifyText
                    enabled: root.model.canVerify
                    onClicked: root.model.verify()
                }
                RowLayout {
                    Layout.fillWidth: true
                    VlLinkButton {
                        visible: root.model.step === "code"
                        text: root.model.codeModeToggleText
                        enabled: !root.model.busy
                        onClicked: root.model.toggleCodeMode()
                    }
                    Item { Layout.fillWidth: true }
                    VlLinkButton {
                        objectName: "vl-signin-back"
                        text: "Back"
                        enabled: !root.model.busy
                        onClicked: root.model.back()
                    }
                }
            }

            VlLabel {
                objectName: "vl-signin-error"
                visible: root.model.error.length > 0
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                color: Theme.danger
                text: root.model.error
                Accessible.role: Accessible.AlertMessage
            }
            VlLabel {
                Layout.fillWidth: true
                Layout.topMargin: Theme.padding
                horizontalAlignment: Text.AlignHCenter
                color: Theme.textMuted
                font.pixelSize: Theme.fontSmall
                text: "Secured by Velmora"
            }
        }
    }
    VlFocusInView {
        flickable: scroller
    }
}
