// The launch-app cover: the app's banner, icon, title and category, and the
// one button that goes on to the store. The player window makes it
// (fCreateFlePopup), the cloud's replies fill it, and closing destroys it.
import QtQuick 2.15
import QtQuick.Window 2.15
import QtGraphicalEffects 1.15
import UiLaunchAppWindow 1.0
import UiOverlayControl 1.0
import UiWindowMask 1.0

UiLaunchAppWindow {
    id: root

    readonly property var pBackend: typeof plrBackend !== "undefined" ? plrBackend : null
    readonly property int pContentWidth: 402
    readonly property int pBannerHeight: 200
    readonly property int pIconSize: 128

    // The player's statistics of this pop-up ("impression", "close_clicked",
    // "install_clicked").
    function fSendStats(eventType) {
        if (pBackend && pBackend.sendPopupStats)
            pBackend.sendPopupStats("fle_gp", eventType, pAppPackage)
    }

    // Dims the given part of the player (screen coordinates) while shown.
    function fSetOverlayRect(rect) {
        UiOverlay.overlayRect = rect
    }

    flags: Qt.Dialog | Qt.FramelessWindowHint
    modality: Qt.ApplicationModal
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    title: qsTr("Fle popup")
    width: pContentWidth + 2 * shadow.shadowThickness
    height: body.implicitHeight + 2 * shadow.shadowThickness

    onVisibleChanged: {
        if (visible)
            fSendStats("impression")
    }
    onClosed: destroy()

    UiShadowContainer {
        id: shadow
        glowRadius: 5
        cornerRadius: 10

        Rectangle {
            id: body
            anchors.fill: parent
            implicitHeight: texts.y + texts.height + 24
            radius: 8
            color: UiTheme.colors.subWindowBg
            border.width: 1
            border.color: UiTheme.colors.primary60

            // The banner, cropped to fill, with the window's top corners.
            Item {
                id: bannerArea
                x: 1
                y: 1
                width: parent.width - 2
                height: root.pBannerHeight
                layer.enabled: true
                layer.effect: OpacityMask {
                    maskSource: Item {
                        width: bannerArea.width
                        height: bannerArea.height
                        Rectangle {
                            width: parent.width
                            height: parent.height + body.radius
                            radius: body.radius - 1
                        }
                    }
                }

                Image {
                    id: banner
                    objectName: "flePopupBanner"
                    anchors.fill: parent
                    source: root.pCoverImage
                    fillMode: Image.PreserveAspectCrop
                    asynchronous: true
                    cache: false
                    smooth: true
                }
                // Lets the icon and the texts stand out from a bright banner.
                Rectangle {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.bottom: parent.bottom
                    height: 72
                    gradient: Gradient {
                        GradientStop { position: 0; color: "transparent" }
                        GradientStop { position: 1; color: UiTheme.colors.subWindowBg }
                    }
                }
            }

            // The close button, on a dark disc so that it shows on any banner.
            Rectangle {
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 10
                width: 28
                height: 28
                radius: 14
                color: "#99080A1F"

                UiImageButton {
                    objectName: "flePopupClose"
                    anchors.centerIn: parent
                    asset: "CloseIcon"
                    pImageWidth: 16
                    pImageHeight: 16
                    onClicked: {
                        root.fSendStats("close_clicked")
                        root.close()
                    }
                }
            }

            // The app's icon, over the banner's lower edge.
            Rectangle {
                id: iconFrame
                anchors.horizontalCenter: parent.horizontalCenter
                y: root.pBannerHeight - root.pIconSize / 2
                width: root.pIconSize + 8
                height: root.pIconSize + 8
                radius: 28
                color: UiTheme.colors.subWindowBg

                Rectangle {
                    anchors.fill: parent
                    anchors.margins: 4
                    radius: 24
                    color: UiTheme.colors.primary60
                    visible: icon.status !== Image.Ready
                }
                Image {
                    id: icon
                    objectName: "flePopupIcon"
                    anchors.fill: parent
                    anchors.margins: 4
                    source: root.pAppIconImage
                    sourceSize.width: root.pIconSize
                    sourceSize.height: root.pIconSize
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    cache: false
                    smooth: true
                }
            }

            Column {
                id: texts
                anchors.top: iconFrame.bottom
                anchors.topMargin: 12
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 24
                anchors.rightMargin: 24
                spacing: 6

                // Fixed heights: the window keeps its size (and its place over
                // the player) whatever the texts that arrive.
                UiText {
                    objectName: "flePopupTitle"
                    width: parent.width
                    height: 26
                    verticalAlignment: Text.AlignVCenter
                    horizontalAlignment: Text.AlignHCenter
                    text: root.pAppName
                    font: UiTheme.fonts.titleLarge
                    color: UiTheme.colors.primary10
                }
                UiText {
                    objectName: "flePopupCategory"
                    width: parent.width
                    height: 18
                    verticalAlignment: Text.AlignVCenter
                    horizontalAlignment: Text.AlignHCenter
                    text: root.pAppCategory
                    font: UiTheme.fonts.bodyMedium
                    color: UiTheme.colors.primary30
                }
                Item {
                    width: 1
                    height: 12
                }
                UiButton {
                    objectName: "flePopupInstall"
                    width: parent.width
                    pSize: UiTheme.buttons.sizes.large
                    text: qsTr("Install from Google Play")
                    onClicked: {
                        root.installClicked()
                        root.fSendStats("install_clicked")
                        root.close()
                    }
                }
                Text {
                    width: parent.width
                    height: 34
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    text: qsTr("You will be redirected to Google Play, sign in with your desired Google account to download")
                    font: UiTheme.fonts.bodySmall
                    color: UiTheme.colors.primary30
                }
            }
        }
    }

    UiWindowMask {
        id: windowMask
        pTarget: shadow.pContent
        pRadius: shadow.cornerRadius
    }
}
