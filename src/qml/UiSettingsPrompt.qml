// A message dialog with two choices, as the settings window and its pages
// ask them: the first button (accent unless pFirstColor says otherwise) on
// the right, the second (secondary) to its left. A click emits the button's
// signal, then closes the dialog (made from QML, it then destroys itself),
// unless pCloseOnClick is false: a dialog that goes through steps in place
// closes itself.
import QtQuick 2.15
import DialogButtonModelList 1.0
import DialogButtonModel 1.0

UiMessageDialog {
    id: root

    property string pFirstText: ""
    property string pSecondText: ""
    property var pFirstColor: UiTheme.buttons.colors.accent
    property bool pCloseOnClick: true

    signal firstClicked()
    signal secondClicked()

    pButtonsList: DialogButtonModelList {
        pButtons: [
            DialogButtonModel {
                objectName: "promptFirst"
                pText: root.pFirstText
                pColor: root.pFirstColor
                onClicked: {
                    root.firstClicked()
                    if (root.pCloseOnClick)
                        root.close()
                }
            },
            DialogButtonModel {
                objectName: "promptSecond"
                pText: root.pSecondText
                pColor: UiTheme.buttons.colors.secondary
                onClicked: {
                    root.secondClicked()
                    if (root.pCloseOnClick)
                        root.close()
                }
            }
        ]
    }
}
