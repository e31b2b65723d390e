// The boot-progress view of the render area: the product's icon, the
// instance's name, what the boot is doing and a bar that follows its steps;
// a boot promotion, when the program hands one, below it.
import QtQuick 2.15
import QtQuick.Layouts 1.15

Item {
    id: root

    property string pTitle: ""
    readonly property var pBackend: typeof plrBackend !== "undefined" ? plrBackend : null
    // How long the last boot took (30 s when none is known): the pace at
    // which the bar creeps while it waits for the boot's next step.
    property int pExpectedMs: pBackend && typeof pBackend.getBootDuration === "function"
        ? pBackend.getBootDuration() : 30000
    property double pStartedAt: Date.now()
    // The clock the bar creeps by (ms since the epoch), moved on by its timer.
    property double pNowMs: pStartedAt
    property alias pClockRunning: clock.running

    // Where the boot stands (the program's fSetBootProgress): the bar moves
    // to pReached at once, then creeps toward pNext while the next step is
    // awaited, never reaching it; it never goes back. The creep never
    // stops: half of the way by the time the rest of the boot is expected to
    // take (kMinStepMs at the least), two thirds by twice that, and so on,
    // so that a step that takes longer than the last boot did keeps moving
    // without coming near the next step (the end).
    // pStage names what the boot does: 0 the virtual machine starts,
    // 1 Android starts, 2 its home screen comes.
    readonly property int kMinStepMs: 8000
    property real pReached: 0.05
    property real pNext: 0.15
    property int pStage: 0
    property real pStepFrom: pReached // where the bar stood when the step came
    property double pStepAt: pStartedAt
    readonly property real pCreepValue: fCreepAt(pNowMs)
    readonly property real pBarValue: bar.value
    function fCreepAt(nowMs) {
        var waited = Math.max(0, nowMs - pStepAt)
        var pace = Math.max(kMinStepMs, pExpectedMs - (pStepAt - pStartedAt))
        return pStepFrom + (pNext - pStepFrom) * waited / (waited + pace)
    }
    function fSetProgress(reached, next, stage) {
        if (reached < pReached)
            return
        var at = pNowMs
        pStepFrom = Math.max(fCreepAt(at), reached)
        pStepAt = at
        pReached = reached
        pNext = Math.max(next, pStepFrom)
        pStage = stage
    }
    Timer {
        id: clock
        interval: 100
        repeat: true
        running: root.visible
        onTriggered: root.pNowMs = Date.now()
    }

    // The guest showed its first app: this boot's duration is the next
    // one's expectation.
    function fBootCompleted() {
        var ms = Math.round(Date.now() - pStartedAt)
        if (ms <= 0 || typeof uiBackend === "undefined" || !uiBackend
                || typeof uiBackend.confSetInstanceI32 !== "function")
            return
        uiBackend.confSetInstanceI32("boot_duration", ms)
        uiBackend.confCommit()
    }
    // The boot promotion the program hands (fChangeBootPromotion): a picture
    // file, its button's text and the text shown once it was clicked; three
    // empty texts bring back the plain boot screen.
    property string pPromotionImage: ""
    property string pPromotionButton: ""
    property string pPromotionMessage: ""
    property bool pPromotionClicked: false

    function fShowPromotion(imagePath, buttonText, buttonClickMessage) {
        pPromotionImage = imagePath
        pPromotionButton = buttonText
        pPromotionMessage = buttonClickMessage
        if (imagePath.length === 0 && buttonText.length === 0 && buttonClickMessage.length === 0)
            pPromotionClicked = false
    }
    // A click on the picture or its button: once; the program decides what
    // it does.
    function fPromotionClicked() {
        if (pPromotionClicked || pPromotionImage.length === 0)
            return
        pPromotionClicked = true
        if (pBackend && typeof pBackend.bootPromotionButtonClicked === "function")
            pBackend.bootPromotionButtonClicked()
    }

    // The app the player starts for: its icon file, name and details, shown
    // while no promotion image is.
    property string pAppBannerImage: ""
    property string pAppBannerTitle: ""
    property string pAppBannerDetails: ""
    function fSetAppBanner(fileName, title, appDetails) {
        pAppBannerImage = fileName
        pAppBannerTitle = title
        pAppBannerDetails = appDetails
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.0; color: UiTheme.colors.primary80 }
            GradientStop { position: 1.0; color: UiTheme.colors.primary100 }
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 360)
        spacing: 14

        UiImage {
            Layout.alignment: Qt.AlignHCenter
            asset: "AppIcon"
            pImageWidth: 72
            pImageHeight: 72
        }
        Text {
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: parent.width
            text: root.pTitle
            elide: Text.ElideRight
            font: UiTheme.fonts.titleExtraLarge
            color: UiTheme.colors.primary10
        }
        Text {
            objectName: "bootStage"
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            text: root.pStage === 0 ? qsTr("Starting the virtual machine…")
                : root.pStage === 1 ? qsTr("Starting Android…")
                : qsTr("Opening the home screen…")
            font: UiTheme.fonts.bodyLarge
            color: UiTheme.colors.primary30
        }
        UiProgressBar {
            id: bar
            objectName: "bootProgressBar"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            Layout.preferredWidth: Math.min(parent.width, 280)
            from: 0
            to: 1
            value: root.pCreepValue
            Behavior on value {
                NumberAnimation {
                    duration: 300
                    easing.type: Easing.OutQuad
                }
            }
        }
        Image {
            id: promotionImage
            objectName: "bootPromotionImage"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            Layout.preferredWidth: parent.width
            Layout.preferredHeight: Math.min(parent.width * 9 / 16, 200)
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            source: root.pPromotionImage.length > 0 ? "file://" + root.pPromotionImage : ""
            visible: status === Image.Ready

            MouseArea {
                anchors.fill: parent
                cursorShape: root.pPromotionClicked ? Qt.ArrowCursor : Qt.PointingHandCursor
                onClicked: root.fPromotionClicked()
            }
        }
        Rectangle {
            objectName: "bootAppBanner"
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 12
            Layout.preferredWidth: Math.min(parent.width, 320)
            implicitHeight: bannerRow.implicitHeight + 24
            radius: 12
            color: UiTheme.colors.primary70
            border.color: UiTheme.colors.primary50
            visible: root.pAppBannerTitle.length > 0 && promotionImage.status !== Image.Ready

            RowLayout {
                id: bannerRow
                anchors.fill: parent
                anchors.margins: 12
                spacing: 12

                Image {
                    Layout.preferredWidth: 56
                    Layout.preferredHeight: 56
                    sourceSize.width: 112
                    sourceSize.height: 112
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    source: root.pAppBannerImage.length > 0 ? "file://" + root.pAppBannerImage : ""
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 4
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: root.pAppBannerTitle
                        elide: Text.ElideRight
                        font: UiTheme.fonts.titleMedium
                        color: UiTheme.colors.primary10
                    }
                    Text {
                        textFormat: Text.PlainText
                        Layout.fillWidth: true
                        text: root.pAppBannerDetails
                        elide: Text.ElideRight
                        font: UiTheme.fonts.bodySmall
                        color: UiTheme.colors.primary30
                    }
                }
            }
        }
        UiButton {
            objectName: "bootPromotionButton"
            Layout.alignment: Qt.AlignHCenter
            text: root.pPromotionButton
            visible: promotionImage.visible && root.pPromotionButton.length > 0 && !root.pPromotionClicked
            onClicked: root.fPromotionClicked()
        }
        Text {
            objectName: "bootPromotionClickStatus"
            textFormat: Text.PlainText
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: root.pPromotionMessage
            visible: promotionImage.visible && root.pPromotionClicked && text.length > 0
            font: UiTheme.fonts.bodyMedium
            color: UiTheme.colors.primary10
        }
    }
}
