// The media gallery: the instance's moments and recordings as a grid of
// thumbnails (newest first, a page of 12 and "Load more"), and a pointer to
// the screenshots. Each video plays, is renamed in place, deleted, opened in
// the file browser or uploaded; its options pop-up holds the same actions.
// The grid, the tab and the counts are "mediaBackend"'s; the recorder's
// state and the folders are "plrBackend"'s. Names come from files and are
// shown as plain text. The portal side reports through fSetStatusText.
// Closing the window destroys it.
import QtQuick 2.15
import QtQuick.Controls 2.15
import QtQuick.Window 2.15
import UiQuickWindow 1.0
import UiToolTipControl 1.0
import UiWindowMask 1.0

UiQuickWindow {
    id: root

    readonly property var pMedia: typeof mediaBackend !== "undefined" ? mediaBackend : null
    readonly property var pPlr: typeof plrBackend !== "undefined" ? plrBackend : null
    readonly property bool pHasUi: typeof uiBackend !== "undefined" && uiBackend !== null
    readonly property real pScale: {
        if (!pHasUi)
            return 1.0
        var f = parseFloat(uiBackend.confGetString("kbo.ui_scale_factor"))
        return f > 0 ? f : 1.0
    }
    readonly property int pTab: pMedia ? pMedia.pSelectedTabIndex : 0
    readonly property int pVisibleCount: pMedia ? pMedia.pVisibleItemCount : 0
    readonly property bool pSignedIn: pMedia !== null && pMedia.pIsZintraAccountSignIn
    readonly property bool pRecorderOn: pPlr !== null && pPlr.pIsScreenRecorderOn === true
    // plrBackend's RecordMode: 1 moments, 2 one file.
    readonly property int pRecordMode: pPlr !== null && pPlr.pRecordMode !== undefined ? pPlr.pRecordMode : 0
    readonly property string pFeedbackUrl: "https://www.kestrabox.com/moments-feedback"
    readonly property int pContentWidth: 640
    readonly property int pContentHeight: 480
    property var pPopup: null
    // The answers of isVideoNameValid, 1 to 5, in their order.
    readonly property var pToastMessages: [
        qsTr("Video name cannot be empty"),
        qsTr("Video name cannot contain following characters") + " \\ / | ? * < > : \"",
        qsTr("Video name cannot be a reserved file name"),
        qsTr("A video with same name already exists"),
        qsTr("Video name is too long")
    ]

    objectName: "mediaGalleryWindow"
    title: qsTr("%1 Media Gallery").arg(pHasUi ? uiBackend.productName : "")
    flags: Qt.Window | Qt.FramelessWindowHint
    // Esc closes the window as its close button does; a name being edited
    // takes it first. (The framework window's rule, not a shortcut: it holds
    // also when a window manager gave the keyboard back from a pop-up
    // without the program learning it, and only a click would make the
    // window active again for a shortcut.)
    pCancelButton: closeButton
    color: windowMask.pTranslucent ? "transparent" : UiTheme.colors.primary100
    width: pContentWidth + 2 * shadow.shadowThickness
    height: pContentHeight + 2 * shadow.shadowThickness

    // The status bar: a text, the rotating loader and a status image.
    function fSetStatusText(text, imageAsset, loaderVisible, imageVisible) {
        statusText.text = text === undefined ? "" : String(text)
        statusLoader.visible = loaderVisible === true
        statusImage.visible = imageVisible === true
        if (imageVisible === true)
            statusImage.asset = imageAsset === undefined ? "" : String(imageAsset)
    }
    function fShowError(index) {
        fShowNotice(pToastMessages[index])
    }
    // What became of an action whose program is missing (no video player).
    function fShowNotice(text) {
        toastMetrics.text = text
        toast.fShow(text, 4000)
    }
    function fShowPublishingStatus(isMoment) {
        if (pMedia && pMedia.isAnyMediaInPublishingState(isMoment))
            fSetStatusText(isMoment ? qsTr("Uploading Moment to your Zintra account")
                                    : qsTr("Uploading Recording to your Zintra account"), "", true, false)
        else
            fSetStatusText("")
    }
    function fSwitchTab(index) {
        if (!pMedia)
            return
        pMedia.handleTabSwitch(index)
        grid.positionViewAtBeginning()
        if (index === 2)
            fSetStatusText("")
        else
            fShowPublishingStatus(index === 0)
    }
    // The name editor was confirmed: the new name is checked, then the video renamed.
    function fRename(filePath, currentName, text) {
        if (!pMedia)
            return
        pMedia.setVideoNameEditMode(filePath, false)
        var name = String(text).trim().replace(/\r?\n/, "")
        if (name.length === 0) {
            fShowError(0)
            return
        }
        if (name === currentName)
            return
        var err = pMedia.isVideoNameValid(name, filePath)
        if (err !== 0) {
            fShowError(err - 1)
            return
        }
        if (!pMedia.onRenameVideo(name, filePath))
            fShowNotice(qsTr("Failed to rename Video file"))
    }
    function fPlay(item) {
        if (!pMedia)
            return
        if (item.isMoment)
            pMedia.playMoments(item.videoId)
        else
            pMedia.playVideoFile(item.filePath)
    }
    // The options of one video beside its button; one pop-up at a time.
    function fOpenOptions(button, item) {
        if (pPopup)
            pPopup.close()
        var p = button.mapToGlobal(0, button.height)
        pPopup = optionsPopup.createObject(null, { transientParent: root, pItem: item, pToggleItem: button })
        pPopup.x = p.x - pPopup.shadowThickness
        pPopup.y = p.y - pPopup.shadowThickness
        pPopup.closePopup.connect(function() { root.pPopup = null })
        // The keyboard the pop-up had comes back here (with no window
        // manager it would go to no window, and Esc would not close this one).
        var popup = pPopup
        popup.closing.connect(function() {
            if (popup.active && root.visible)
                root.requestActivate()
        })
        pPopup.show()
        pPopup.requestActivate()
    }
    // A command of the recorder, then the window closes; a question the
    // command asks first (sign in, little disk space, the other mode) stands
    // over the window instead, which stays in front behind it.
    function fRunThenClose(command) {
        var main = transientParent
        var asked = false
        if (main && typeof main.fRunAskingOver === "function")
            asked = main.fRunAskingOver(root, command)
        else
            command()
        if (!asked)
            close()
    }
    // Centred on the main window, kept on its screen.
    function fPlace() {
        if (!transientParent)
            return
        x = Qt.binding(function() {
            var s = transientParent.screen
            var px = transientParent.x + (transientParent.width - width) / 2
            px = Math.min(px, s.virtualX + s.width - width)
            return Math.round(Math.max(px, s.virtualX))
        })
        y = Qt.binding(function() {
            var s = transientParent.screen
            var py = transientParent.y + (transientParent.height - height) / 2
            py = Math.min(py, s.virtualY + s.height - height)
            return Math.round(Math.max(py, s.virtualY))
        })
    }

    onVisibleChanged: {
        if (visible)
            fPlace()
    }
    Component.onCompleted: {
        if (!pMedia)
            return
        pMedia.setSelectedTabIndexOnInit()
        if (pMedia.isAnyMediaInPublishingState(true) && pTab === 0)
            fSetStatusText(qsTr("Uploading Moment to your Zintra account"), "", true, false)
    }
    onClosing: {
        if (pPopup)
            pPopup.close()
        if (pOwnership === 1)
            destroy()
    }

    // The texts of one item, read through the proxy's roles; a failed upload
    // from the backend's list of them.
    component GalleryItem: QtObject {
        property string name
        property string videoId
        property string filePath
        property bool isMoment
        property bool synced
        property bool isPublishing
        property bool uploadFailed
    }

    UiShadowContainer {
        id: shadow
        glowRadius: 5
        cornerRadius: 8

        Rectangle {
            id: body
            width: root.pContentWidth
            height: root.pContentHeight
            radius: 8
            color: UiTheme.colors.primary80
            border.color: UiTheme.colors.primary60
            border.width: 1

            // ---- title bar ----
            Item {
                id: titleBar
                objectName: "galleryTitleBar"
                width: parent.width
                height: 32

                MouseArea {
                    property point pPressed: Qt.point(0, 0)
                    anchors.fill: parent
                    onPressed: pPressed = Qt.point(mouse.x, mouse.y)
                    onPositionChanged: {
                        root.x += mouse.x - pPressed.x
                        root.y += mouse.y - pPressed.y
                    }
                    onReleased: {
                        if (root.screen && root.y < root.screen.virtualY)
                            root.y = root.screen.virtualY
                    }
                }
                UiImage {
                    id: titleIcon
                    x: 12
                    anchors.verticalCenter: parent.verticalCenter
                    asset: "MediaGallery"
                    width: 16
                    height: 16
                    pImageWidth: 16
                    pImageHeight: 16
                }
                Text {
                    x: titleIcon.x + titleIcon.width + 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Media Gallery")
                    font: UiTheme.fonts.titleSmall
                    color: UiTheme.colors.primary10
                }
                UiImageButton {
                    id: closeButton
                    objectName: "galleryClose"
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    asset: "TitlebarClose"
                    pImageWidth: 24
                    pImageHeight: 24
                    UiToolTip.text: qsTr("Close")
                    onClicked: root.close()
                }
            }

            // ---- tabs ----
            Row {
                id: tabs
                x: 16
                y: titleBar.height
                height: 36
                spacing: 20

                Repeater {
                    model: [
                        { text: qsTr("Moments"), asset: "MomentsIcon" },
                        { text: qsTr("Recordings"), asset: "RecordingIconSmall" },
                        { text: qsTr("Screenshots"), asset: "ScreenshotIcon" }
                    ]
                    delegate: Item {
                        objectName: "galleryTab" + index
                        width: tabRow.implicitWidth
                        height: tabs.height
                        readonly property bool pSelected: root.pTab === index

                        Row {
                            id: tabRow
                            anchors.centerIn: parent
                            spacing: 6
                            UiImage {
                                anchors.verticalCenter: parent.verticalCenter
                                asset: modelData.asset
                                width: 16
                                height: 16
                                pImageWidth: 16
                                pImageHeight: 16
                            }
                            Text {
                                textFormat: Text.PlainText
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData.text
                                font: UiTheme.fonts.titleSmall
                                color: parent.parent.pSelected ? UiTheme.colors.primary10 : UiTheme.colors.primary30
                            }
                        }
                        Rectangle {
                            anchors.bottom: parent.bottom
                            width: parent.width
                            height: 1
                            color: parent.pSelected ? UiTheme.colors.accentNormal : UiTheme.colors.primary50
                        }
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: root.fSwitchTab(index)
                        }
                    }
                }
            }

            // ---- header ----
            Item {
                id: header
                objectName: "galleryHeader"
                visible: root.pTab < 2
                x: 16
                y: tabs.y + tabs.height + 8
                width: parent.width - 32
                height: visible ? 32 : 0

                Text {
                    textFormat: Text.PlainText
                    objectName: "galleryHeaderText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.pTab === 0 ? qsTr("%1 Moments Captured").arg(root.pVisibleCount)
                                          : qsTr("%1 Recordings").arg(root.pVisibleCount)
                    font: UiTheme.fonts.titleSmall
                    color: UiTheme.colors.primary10
                }
                Row {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    UiButton {
                        objectName: "galleryOpenCloudFolder"
                        text: qsTr("Open cloud folder")
                        asset: "Link"
                        pSize: UiTheme.buttons.sizes.small
                        pColor: UiTheme.buttons.colors.tertiary
                        enabled: root.pMedia !== null && root.pMedia.pCloudFolderBtnVisible
                        onClicked: root.pMedia.openZintraChannel()
                    }
                    UiButton {
                        objectName: "gallerySignOut"
                        visible: root.pSignedIn
                        text: qsTr("Sign out")
                        pSize: UiTheme.buttons.sizes.small
                        pColor: UiTheme.buttons.colors.tertiary
                        // The main window asks first.
                        onClicked: {
                            var main = root.transientParent
                            if (main && typeof main.fShowSignOutDialog === "function")
                                main.fShowSignOutDialog(root)
                        }
                    }
                    UiButton {
                        objectName: "galleryOpenLocalFolder"
                        text: qsTr("Open local folder")
                        asset: "File"
                        pSize: UiTheme.buttons.sizes.small
                        pColor: UiTheme.buttons.colors.tertiary
                        onClicked: {
                            if (root.pPlr)
                                root.pPlr.openSystemFolder("")
                        }
                    }
                }
            }

            // ---- content ----
            Item {
                id: content
                x: 16
                y: header.y + header.height + 8
                width: parent.width - 16
                height: (statusBar.visible ? statusBar.y - 1 : parent.height) - y

                GridView {
                    id: grid
                    objectName: "galleryGrid"
                    anchors.fill: parent
                    visible: root.pTab < 2 && root.pVisibleCount > 0
                    clip: true
                    model: root.pMedia ? root.pMedia.pMediaGalleryViewModel : null
                    cellWidth: 204 * root.pScale
                    cellHeight: 155 * root.pScale
                    cacheBuffer: 816
                    flickableDirection: Flickable.VerticalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: UiScrollBar {
                        policy: grid.contentHeight > grid.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                    }
                    footer: Item {
                        width: grid.width - 16
                        height: root.pMedia && root.pMedia.pLoadMoreBtnVisible ? 60 : root.pTab === 0 ? 100 : 0

                        UiButton {
                            objectName: "galleryLoadMore"
                            anchors.centerIn: parent
                            visible: root.pMedia !== null && root.pMedia.pLoadMoreBtnVisible
                            text: qsTr("Load more")
                            pColor: UiTheme.buttons.colors.secondary
                            onClicked: root.pMedia.updateMaxVisibleItemCount()
                        }
                        Column {
                            anchors.centerIn: parent
                            visible: root.pTab === 0 && !(root.pMedia && root.pMedia.pLoadMoreBtnVisible)
                            spacing: 8
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: qsTr("Enjoying Moments, Share Your feedback")
                                font: UiTheme.fonts.bodyMedium
                                color: UiTheme.colors.primary20
                            }
                            UiButton {
                                objectName: "galleryShareFeedback"
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: qsTr("Share Feedback")
                                pSize: UiTheme.buttons.sizes.small
                                pColor: UiTheme.buttons.colors.outline
                                onClicked: Qt.openUrlExternally(root.pFeedbackUrl)
                            }
                        }
                    }
                    delegate: Item {
                        id: cell
                        objectName: "galleryItem" + index
                        width: model.isVisible ? 204 * root.pScale : 0
                        height: model.isVisible ? 155 * root.pScale : 0
                        visible: model.isVisible
                        clip: true

                        readonly property GalleryItem pItem: GalleryItem {
                            name: model.name
                            videoId: model.videoId
                            filePath: model.filePath
                            isMoment: model.isMoment
                            synced: model.synced
                            isPublishing: model.isPublishing
                            uploadFailed: root.pMedia !== null && root.pMedia.pFailedUploads.indexOf(model.filePath) >= 0
                        }

                        Item {
                            id: thumbnailBox
                            width: cell.width - 12
                            height: 115 * root.pScale

                            Rectangle {
                                anchors.fill: parent
                                radius: 6
                                color: UiTheme.colors.primary90
                            }
                            Image {
                                objectName: "galleryThumbnail"
                                anchors.fill: parent
                                source: model.thumbnail
                                fillMode: Image.PreserveAspectFit
                                cache: true
                                mipmap: true
                                asynchronous: true
                            }
                            UiImageButton {
                                objectName: "galleryPlay"
                                anchors.centerIn: parent
                                visible: model.synced || !model.isMoment
                                asset: "PlayLarge"
                                pImageWidth: 32
                                pImageHeight: 32
                                onClicked: root.fPlay(cell.pItem)
                            }
                            // Being uploaded.
                            Rectangle {
                                anchors.fill: parent
                                visible: model.isPublishing
                                radius: 6
                                color: "#99080A1F"
                                UiImage {
                                    anchors.centerIn: parent
                                    asset: "Loader_bright"
                                    width: 28
                                    height: 28
                                    pImageWidth: 28
                                    pImageHeight: 28
                                    RotationAnimator on rotation {
                                        from: 0
                                        to: 360
                                        duration: 1000
                                        loops: Animation.Infinite
                                        running: model.isPublishing
                                    }
                                }
                            }
                            // A moment not on the portal yet, or a video whose upload failed.
                            Rectangle {
                                objectName: "galleryRetry"
                                anchors.fill: parent
                                visible: (model.isMoment || cell.pItem.uploadFailed) && !model.synced && !model.isPublishing
                                radius: 6
                                color: "#99080A1F"
                                Column {
                                    anchors.centerIn: parent
                                    spacing: 6
                                    UiImage {
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        asset: "ErrorOutline"
                                        width: 20
                                        height: 20
                                        pImageWidth: 20
                                        pImageHeight: 20
                                    }
                                    Row {
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        spacing: 4
                                        Text {
                                            text: qsTr("Retry upload")
                                            font: UiTheme.fonts.bodySmall
                                            color: "white"
                                        }
                                        UiImage {
                                            asset: "CloudUpload"
                                            width: 14
                                            height: 14
                                            pImageWidth: 14
                                            pImageHeight: 14
                                        }
                                    }
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    cursorShape: Qt.PointingHandCursor
                                    onPressed: root.pMedia.uploadMoments(model.filePath, model.isMoment)
                                }
                            }
                        }

                        // ---- name row ----
                        Item {
                            y: thumbnailBox.height + 6
                            width: thumbnailBox.width
                            height: 20

                            UiText {
                                objectName: "galleryItemName"
                                anchors.verticalCenter: parent.verticalCenter
                                width: 140
                                visible: !model.editMode
                                textFormat: Text.PlainText
                                // Names differ at their end (the time of a recording):
                                // the middle goes.
                                elide: Text.ElideMiddle
                                text: model.name
                                font: UiTheme.fonts.bodySmall
                                color: UiTheme.colors.primary10
                            }
                            UiTextImageField {
                                id: nameEditor
                                objectName: "galleryNameEditor"
                                anchors.verticalCenter: parent.verticalCenter
                                width: 140
                                height: 16
                                topPadding: 0
                                bottomPadding: 0
                                font: UiTheme.fonts.bodySmall
                                visible: model.editMode
                                pAsset: "SaveSmall"
                                pImageTooltip: qsTr("Save")
                                onVisibleChanged: {
                                    if (!visible)
                                        return
                                    text = model.name
                                    pReadOnly = false
                                    forceActiveFocus()
                                    cursorPosition = text.length
                                }
                                onEditingFinished: {
                                    if (model.editMode)
                                        root.fRename(model.filePath, model.name, text)
                                }
                                // Esc gives up the edit: the name stays, the
                                // window too. (A hidden editor keeps the
                                // keyboard: out of an edit its Esc is the
                                // window's.)
                                Keys.onEscapePressed: {
                                    if (!model.editMode) {
                                        event.accepted = false
                                        return
                                    }
                                    root.pMedia.setVideoNameEditMode(model.filePath, false)
                                    root.contentItem.forceActiveFocus()
                                }
                                onClicked: {
                                    if (model.editMode)
                                        root.fRename(model.filePath, model.name, text)
                                }
                            }
                            Row {
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: 6
                                UiImageButton {
                                    objectName: "galleryCloud"
                                    visible: !model.isPublishing
                                    asset: model.synced ? "CloudSynced" : "CloudUpload"
                                    pImageWidth: 16
                                    pImageHeight: 16
                                    enabled: root.pSignedIn || model.synced
                                    onClicked: {
                                        if (!model.synced)
                                            root.pMedia.uploadMoments(model.filePath, model.isMoment)
                                    }
                                }
                                Item {
                                    visible: model.isPublishing
                                    width: 16
                                    height: 16
                                    UiImage {
                                        anchors.fill: parent
                                        asset: "CloudSyncSubtract"
                                        pImageWidth: 16
                                        pImageHeight: 16
                                    }
                                    UiImage {
                                        anchors.centerIn: parent
                                        asset: "LoaderYellow"
                                        width: 8
                                        height: 8
                                        pImageWidth: 8
                                        pImageHeight: 8
                                        RotationAnimator on rotation {
                                            from: 0
                                            to: 360
                                            duration: 1000
                                            loops: Animation.Infinite
                                            running: model.isPublishing
                                        }
                                    }
                                }
                                UiImageButton {
                                    id: optionsButton
                                    objectName: "galleryOptions"
                                    asset: "KebabVertical"
                                    pImageWidth: 16
                                    pImageHeight: 16
                                    onClicked: root.fOpenOptions(optionsButton, cell.pItem)
                                }
                            }
                        }
                    }
                }

                // ---- empty states ----
                Column {
                    objectName: "galleryEmptyMoments"
                    anchors.centerIn: parent
                    visible: root.pTab === 0 && root.pVisibleCount === 0
                    spacing: 10
                    UiImage {
                        anchors.horizontalCenter: parent.horizontalCenter
                        asset: "MomentsIcon"
                        width: 72
                        height: 72
                        pImageWidth: 72
                        pImageHeight: 72
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTr("No Moments saved yet")
                        font: UiTheme.fonts.titleMedium
                        color: UiTheme.colors.primary10
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTr("Instantly save and relive your last 30 seconds of epic gameplay!")
                        font: UiTheme.fonts.bodyMedium
                        color: UiTheme.colors.primary30
                    }
                    UiButton {
                        objectName: "galleryTurnMomentsOn"
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: !(root.pRecorderOn && root.pRecordMode === 1)
                        text: qsTr("Turn Moments ON")
                        onClicked: root.fRunThenClose(function() {
                            if (root.pPlr)
                                root.pPlr.handleMomentsToggled(true)
                        })
                    }
                }
                Column {
                    objectName: "galleryEmptyRecordings"
                    anchors.centerIn: parent
                    visible: root.pTab === 1 && root.pVisibleCount === 0
                    spacing: 10
                    UiImage {
                        anchors.horizontalCenter: parent.horizontalCenter
                        asset: "RecordingIcon"
                        width: 72
                        height: 72
                        pImageWidth: 72
                        pImageHeight: 72
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTr("No epic recordings yet")
                        font: UiTheme.fonts.titleMedium
                        color: UiTheme.colors.primary10
                    }
                    Text {
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTr("Record your gameplay and create epic moments to watch later")
                        font: UiTheme.fonts.bodyMedium
                        color: UiTheme.colors.primary30
                    }
                    UiButton {
                        objectName: "galleryRecord"
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: !root.pRecorderOn || root.pRecordMode === 1
                        text: qsTr("Record")
                        onClicked: root.fRunThenClose(function() {
                            if (root.pPlr)
                                root.pPlr.startRecording(true)
                        })
                    }
                    UiButton {
                        objectName: "galleryStopRecording"
                        anchors.horizontalCenter: parent.horizontalCenter
                        visible: root.pRecorderOn && root.pRecordMode === 2
                        text: qsTr("Stop Recording")
                        pColor: UiTheme.buttons.colors.danger
                        onClicked: {
                            if (root.pPlr)
                                root.pPlr.startRecording(false)
                            root.close()
                        }
                    }
                }
                Row {
                    objectName: "galleryScreenshots"
                    anchors.centerIn: parent
                    visible: root.pTab === 2

                    Repeater {
                        model: [
                            { asset: "AndroidGalleryIcon", text: qsTr("View your screenshots in Android Gallery"),
                              button: qsTr("Open Gallery"), name: "galleryOpenGallery" },
                            { asset: "WindowsLarge", text: qsTr("View your screenshots in Windows folder"),
                              button: qsTr("Open Folder"), name: "galleryOpenFolder" }
                        ]
                        delegate: Row {
                            Rectangle {
                                visible: index > 0
                                width: 1
                                height: 206
                                color: UiTheme.colors.primary50
                            }
                            Item {
                                width: 300
                                height: 206
                                Column {
                                    anchors.centerIn: parent
                                    spacing: 12
                                    UiImage {
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        asset: modelData.asset
                                        width: 100
                                        height: 100
                                        pImageWidth: 100
                                        pImageHeight: 100
                                    }
                                    Text {
                                        textFormat: Text.PlainText
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        text: modelData.text
                                        font: UiTheme.fonts.bodyMedium
                                        color: UiTheme.colors.primary20
                                    }
                                    UiButton {
                                        objectName: modelData.name
                                        anchors.horizontalCenter: parent.horizontalCenter
                                        text: modelData.button
                                        pColor: UiTheme.buttons.colors.secondary
                                        onClicked: {
                                            if (root.pPlr) {
                                                if (index === 0)
                                                    root.pPlr.openMediaManager()
                                                else
                                                    root.pPlr.openMediaFolder("")
                                            }
                                            root.close()
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
            }

            // ---- status bar ----
            Rectangle {
                visible: statusBar.visible
                x: 0
                y: statusBar.y - 1
                width: parent.width
                height: 1
                color: UiTheme.colors.primary60
            }
            Item {
                id: statusBar
                visible: root.pTab < 2
                x: 16
                y: parent.height - height
                width: parent.width - 32
                height: 28

                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    Text {
                        textFormat: Text.PlainText
                        objectName: "galleryItemsCount"
                        anchors.verticalCenter: parent.verticalCenter
                        text: qsTr("%1 items").arg(grid.count)
                        font: UiTheme.fonts.bodySmall
                        color: UiTheme.colors.primary30
                    }
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: 1
                        height: 12
                        color: UiTheme.colors.primary50
                    }
                    UiImage {
                        id: statusLoader
                        objectName: "galleryStatusLoader"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: false
                        asset: "Loader_bright"
                        width: 14
                        height: 14
                        pImageWidth: 14
                        pImageHeight: 14
                        RotationAnimator on rotation {
                            from: 0
                            to: 360
                            duration: 1000
                            loops: Animation.Infinite
                            running: statusLoader.visible
                        }
                    }
                    UiImage {
                        id: statusImage
                        objectName: "galleryStatusImage"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: false
                        width: 14
                        height: 14
                        pImageWidth: 14
                        pImageHeight: 14
                    }
                    Text {
                        id: statusText
                        objectName: "galleryStatusText"
                        anchors.verticalCenter: parent.verticalCenter
                        visible: text.length > 0
                        textFormat: Text.PlainText
                        font: UiTheme.fonts.bodySmall
                        color: UiTheme.colors.primary20
                    }
                }
            }

            // ---- the error toast ----
            TextMetrics {
                id: toastMetrics
                font: UiTheme.fonts.bodyExtraSmall
            }
            UiToast {
                id: toast
                objectName: "galleryToast"
                // Sized from its text, not from its layout, so that a new
                // text never sends its size round the layout.
                width: Math.min(root.pContentWidth - 40,
                    Math.ceil(toastMetrics.advanceWidth) + leftPadding + rightPadding + 2)
                x: Math.round((root.pContentWidth - width) / 2)
                y: 40
                z: 10
                pShowCross: false
                pMaximumWidth: root.pContentWidth - 40
                color: UiTheme.colors.dangerDark
                border.color: UiTheme.colors.dangerNormal
            }
        }
    }

    UiWindowMask {
        id: windowMask
        pTarget: shadow.pContent
        pRadius: shadow.cornerRadius
    }

    // ---- the options of one video ----
    Component {
        id: optionsPopup

        UiWindowedPopup {
            id: popup
            objectName: "galleryOptionsPopup"
            title: qsTr("Options")
            property var pItem: null
            readonly property bool pUploaded: pItem !== null && pItem.synced
            readonly property var pEntries: pItem === null ? [] : [
                { key: "Play", text: qsTr("Play"), asset: "PlaySmall", shown: true,
                  enabled: pItem.synced || !pItem.isMoment },
                { key: "Rename", text: qsTr("Rename"), asset: "EditIcon", shown: true, enabled: !pItem.isPublishing },
                { key: "OpenOnCloud", text: qsTr("Open on cloud"), asset: "FolderZintra", shown: pUploaded,
                  enabled: root.pSignedIn || pItem.isMoment },
                { key: "Upload", text: pItem.uploadFailed ? qsTr("Retry upload") : qsTr("Upload to cloud"),
                  asset: "CloudUpload", shown: !pUploaded, enabled: root.pSignedIn && !pItem.isPublishing },
                { key: "OpenLocalFile", text: qsTr("Open local file"), asset: "Folder", shown: true, enabled: true },
                { key: "Delete", text: qsTr("Delete"), asset: "DeleteSmall", shown: true, enabled: true }
            ]
            contentWidth: 204
            contentHeight: entries.implicitHeight + 8

            function fRun(key) {
                var item = pItem
                close()
                if (!root.pMedia || !item)
                    return
                if (key === "Play")
                    root.fPlay(item)
                else if (key === "Rename")
                    root.pMedia.setVideoNameEditMode(item.filePath, true)
                else if (key === "OpenOnCloud")
                    root.pMedia.playMoments(item.videoId)
                else if (key === "Upload")
                    root.pMedia.uploadMoments(item.filePath, item.isMoment)
                else if (key === "OpenLocalFile" && root.pPlr)
                    root.pPlr.openSystemFolder(item.filePath)
                else if (key === "Delete")
                    root.pMedia.deleteVideoFile(item.filePath, item.videoId)
            }

            Rectangle {
                width: 204
                height: entries.implicitHeight + 8
                radius: 6
                color: UiTheme.colors.primary70
                border.color: UiTheme.colors.primary50

                Column {
                    id: entries
                    y: 4
                    width: parent.width

                    Repeater {
                        model: popup.pEntries
                        delegate: Rectangle {
                            objectName: "galleryOption" + modelData.key
                            visible: modelData.shown
                            enabled: modelData.enabled
                            opacity: enabled ? 1 : 0.4
                            width: entries.width
                            height: visible ? 32 : 0
                            color: entryMouse.containsMouse && enabled ? UiTheme.colors.primary60 : "transparent"

                            function fClick() {
                                if (enabled)
                                    popup.fRun(modelData.key)
                            }

                            UiImage {
                                id: entryIcon
                                x: 12
                                anchors.verticalCenter: parent.verticalCenter
                                asset: modelData.asset
                                width: 12
                                height: 12
                                pImageWidth: 12
                                pImageHeight: 12
                            }
                            Text {
                                textFormat: Text.PlainText
                                x: entryIcon.x + entryIcon.width + 10
                                anchors.verticalCenter: parent.verticalCenter
                                text: modelData.text
                                font: UiTheme.fonts.bodyMedium
                                color: UiTheme.colors.primary10
                            }
                            MouseArea {
                                id: entryMouse
                                anchors.fill: parent
                                hoverEnabled: true
                                cursorShape: Qt.PointingHandCursor
                                onClicked: parent.fClick()
                            }
                        }
                    }
                }
            }
        }
    }
}
