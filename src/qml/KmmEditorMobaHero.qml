// The MOBA D-pad's hero (its origin): moving it moves the origin of every
// MOBA skill pad of the scheme.
import QtQuick 2.15

KmmEditorSubItem {
    pType: "MOBAHero"
    pTitle: qsTr("Hero")
    pXProp: "originX"
    pYProp: "originY"
    pMarkerColor: UiTheme.colors.success
    onMoved: if (pHasBackend) kmmBackend.setMOBASkillOriginCoordinates(px, py)
}
