import QtQuick
import Velmora.Core
import Velmora.Session
import Velmora.Components
import Velmora.Shell

// The page root: the root switch picks the top-level screen from the session's status.
Rectangle {
    id: root
    objectName: "vl-root"
    color: Theme.background

    Loader {
        anchors.fill: parent
        sourceComponent: {
            switch (Bootstrap.screen) {
            case Bootstrap.UpdateRequired: return updateRequired
            case Bootstrap.SignIn: return signIn
            case Bootstrap.Organisation: return organisation
            default: return loading
            }
        }
    }

    // Signed in, a required update covers whatever the organisation shows, which stays mounted below.
    Loader {
        anchors.fill: parent
        active: Bootstrap.updateBlocks && Bootstrap.screen === Bootstrap.Organisation
        sourceComponent: updateRequired
    }

    // The two-step sheet the service can demand at any moment while signed in.
    TwoStepPrompt {
        anchors.fill: parent
        service: Bootstrap.twoStep
    }

    Component {
        id: updateRequired
        UpdateRequiredScreen {
            model: Bootstrap.updateRequired
            updates: Bootstrap.updates
        }
    }
    Component {
        id: loading
        LoadingScreen {}
    }
    Component {
        id: signIn
        SignInScreen { model: Bootstrap.signIn }
    }
    Component {
        id: organisation
        // The organisation step until the organisation and extension are known, then the shell.
        Loader {
            sourceComponent: Bootstrap.organisation
                             && Bootstrap.organisation.stage === OrganisationStepModel.Ready ? shell : step
        }
    }
    Component {
        id: step
        OrganisationStep { model: Bootstrap.organisation }
    }
    Component {
        id: shell
        // The organisation shell, built for the chosen organisation and dropped with it.
        Item {
            ShellHost {
                id: shellHost
                step: Bootstrap.organisation
            }
            Loader {
                anchors.fill: parent
                focus: true
                active: shellHost.shell !== null
                sourceComponent: OrganisationShellView {
                    shell: shellHost.shell
                    // The catch-up counter and the focus refetch follow the window.
                    Binding {
                        target: shellHost.shell
                        property: "windowActive"
                        value: Window.active
                        when: shellHost.shell !== null
                    }
                    Binding {
                        target: shellHost.shell
                        property: "windowVisible"
                        value: Window.window !== null && Window.window.visible
                                && Window.window.visibility !== Window.Minimized
                        when: shellHost.shell !== null
                    }
                }
            }
        }
    }
}
