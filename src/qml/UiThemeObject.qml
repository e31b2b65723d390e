// The one theme of the player: the palette, the fonts and, per control kind,
// the metrics of each size step and the colours of each variant and state.
// QML reads it as UiTheme (UiTheme.buttons.colors.accent.hover.background).
import QtQuick 2.15

QtObject {
    id: theme

    property string pProductLocale: "en-US"
    property string pFontFamily: "Rubik"

    property QtObject colors: QtObject {
        id: colors
        // The ramp, darkest to lightest.
        property color primary100: "#080A1F"
        property color primary90: "#0D1029"
        property color primary80: "#141836"
        property color primary70: "#1B2044"
        property color primary60: "#262C57"
        property color primary50: "#373E6E"
        property color primary40: "#575F8E"
        property color primary30: "#9299BD"
        property color primary20: "#C7CBE2"
        property color primary10: "#F7FAFF"
        property color subWindowHeader: primary60
        property color subWindowHeaderClick: primary10
        property color subWindowBg: primary70
        property color seperator: primary70

        property color accentNormal: "#1A90FF"
        property color accentHover: "#2EA4FF"
        property color accentClick: "#057CEB"
        property color secondaryNormal: "#E6EAF5"
        property color secondaryHover: "#FFFFFF"
        property color secondaryClick: "#CDD3E6"
        property color tertiaryNormal: primary60
        property color tertiaryHover: primary50
        property color tertiaryClick: primary80

        property color dangerNormal: "#EB553E"
        property color dangerHover: "#F46A55"
        property color dangerClick: "#E04A33"
        property color dangerDark: "#4A1A22"
        property color dangerTranslucent: "#40EB553E"
        property color dangerTransparent: "#00EB553E"
        property color notice: "#2EA4FF"
        property color success: "#3CCB7F"
        property color warning: "#FFB54D"
        property color error: "#FF6B5A"

        property color overlayPrimary: "#D9080A1F"
        property color overLayBlack: "#E6000000"
        property color overLayGray: "#80373E6E"
        property color overLayBright: "#1AFFFFFF"
        property color overLayTint: "#29FFFFFF"
        property color black: "#000000"
        property color transparent: "#00000000"
        property color white: "#FFFFFF"
        property color focus: "#8CCBFF"
        property color disabledText: primary40

        property color cloudGradientPrimary: "#7B5CFF"
        property color cloudGradientSecondary: "#1A90FF"
        property color notificationGradientPrimary: "#1A90FF"
        property color notificationGradientSecondary: "#36C9DC"
    }

    property QtObject fonts: QtObject {
        id: fonts
        property font titleLargest: Qt.font({ family: theme.pFontFamily, styleName: "Medium", weight: Font.Medium, pixelSize: 36 })
        property font titleExtraLarge: Qt.font({ family: theme.pFontFamily, styleName: "Medium", weight: Font.Medium, pixelSize: 24 })
        property font titleLarge: Qt.font({ family: theme.pFontFamily, styleName: "Medium", weight: Font.Medium, pixelSize: 18 })
        property font titleMedium: Qt.font({ family: theme.pFontFamily, styleName: "Medium", weight: Font.Medium, pixelSize: 16 })
        property font titleSmall: Qt.font({ family: theme.pFontFamily, styleName: "Medium", weight: Font.Medium, pixelSize: 14 })
        property font titleExtraSmall: Qt.font({ family: theme.pFontFamily, styleName: "Medium", weight: Font.Medium, pixelSize: 13 })
        property font titleSmallest: Qt.font({ family: theme.pFontFamily, styleName: "Medium", weight: Font.Medium, pixelSize: 12 })
        property font bodyLargest: Qt.font({ family: theme.pFontFamily, styleName: "Regular", pixelSize: 18 })
        property font bodyExtraLarge: Qt.font({ family: theme.pFontFamily, styleName: "Regular", pixelSize: 16 })
        property font bodyLarge: Qt.font({ family: theme.pFontFamily, styleName: "Regular", pixelSize: 14 })
        property font bodyMedium: Qt.font({ family: theme.pFontFamily, styleName: "Regular", pixelSize: 13 })
        property font bodySmall: Qt.font({ family: theme.pFontFamily, styleName: "Regular", pixelSize: 12 })
        property font bodyExtraSmall: Qt.font({ family: theme.pFontFamily, styleName: "Regular", pixelSize: 11 })
        property font bodySmallest: Qt.font({ family: theme.pFontFamily, styleName: "Regular", pixelSize: 10 })
        property font bodyTiny: Qt.font({ family: theme.pFontFamily, styleName: "Regular", pixelSize: 9 })
        property font overline: Qt.font({ family: theme.pFontFamily, styleName: "Regular", pixelSize: 10, capitalization: Font.AllUppercase })
        property font buttonLarge: Qt.font({ family: theme.pFontFamily, styleName: "Medium", weight: Font.Medium, pixelSize: 20 })
        property font buttonMedium: Qt.font({ family: theme.pFontFamily, styleName: "Medium", weight: Font.Medium, pixelSize: 15 })
        property font buttonSmall: Qt.font({ family: theme.pFontFamily, styleName: "Medium", weight: Font.Medium, pixelSize: 11 })
    }

    // One state of a button colour variant.
    component ButtonState: QtObject {
        property color background
        property color borderColor
        property color textColor
        // A gradient border ({start, end}) replaces borderColor when set.
        property QtObject borderGradient: null
    }
    component ButtonVariant: QtObject {
        property ButtonState normal
        property ButtonState hover
        property ButtonState click
    }
    component ButtonSize: QtObject {
        property int height
        property int horizontalPadding
        property int spacing
        property font textFont
        property int iconWidth
        property int iconHeight
        property int radius
    }
    component Gradient2: QtObject {
        property color start
        property color end
    }

    property QtObject buttons: QtObject {
        property QtObject sizes: QtObject {
            property ButtonSize extraLarge: ButtonSize { height: 48; horizontalPadding: 24; spacing: 10; textFont: fonts.buttonLarge; iconWidth: 22; iconHeight: 22; radius: 10 }
            property ButtonSize large: ButtonSize { height: 40; horizontalPadding: 20; spacing: 8; textFont: fonts.buttonMedium; iconWidth: 18; iconHeight: 18; radius: 8 }
            property ButtonSize medium: ButtonSize { height: 32; horizontalPadding: 16; spacing: 6; textFont: fonts.buttonMedium; iconWidth: 16; iconHeight: 16; radius: 6 }
            property ButtonSize small: ButtonSize { height: 23; horizontalPadding: 10; spacing: 4; textFont: fonts.buttonSmall; iconWidth: 12; iconHeight: 12; radius: 4 }
        }
        // A disabled button of any variant: a quiet frame and a text that
        // stays readable on the dark windows (a variant's own colours at a
        // lower opacity were grey on grey, or blue on blue).
        property ButtonState disabled: ButtonState { background: colors.primary70; borderColor: colors.primary50; textColor: colors.primary30 }
        property ButtonState disabledFlat: ButtonState { background: colors.transparent; borderColor: colors.transparent; textColor: colors.primary40 }
        property QtObject colors: QtObject {
            property ButtonVariant accent: ButtonVariant {
                normal: ButtonState { background: colors.accentNormal; borderColor: colors.accentNormal; textColor: colors.primary100 }
                hover: ButtonState { background: colors.accentHover; borderColor: colors.accentHover; textColor: colors.primary100 }
                click: ButtonState { background: colors.accentClick; borderColor: colors.accentClick; textColor: colors.primary100 }
            }
            property ButtonVariant secondary: ButtonVariant {
                normal: ButtonState { background: colors.secondaryNormal; borderColor: colors.secondaryNormal; textColor: colors.primary100 }
                hover: ButtonState { background: colors.secondaryHover; borderColor: colors.secondaryHover; textColor: colors.primary100 }
                click: ButtonState { background: colors.secondaryClick; borderColor: colors.secondaryClick; textColor: colors.primary100 }
            }
            property ButtonVariant tertiary: ButtonVariant {
                normal: ButtonState { background: colors.tertiaryNormal; borderColor: colors.primary50; textColor: colors.primary10 }
                hover: ButtonState { background: colors.tertiaryHover; borderColor: colors.primary40; textColor: colors.primary10 }
                click: ButtonState { background: colors.tertiaryClick; borderColor: colors.primary50; textColor: colors.primary10 }
            }
            property ButtonVariant cloudButton: ButtonVariant {
                normal: ButtonState { background: "#1E1850"; borderColor: "#7B5CFF"; textColor: "#F7FAFF"; borderGradient: Gradient2 { start: colors.cloudGradientPrimary; end: colors.cloudGradientSecondary } }
                hover: ButtonState { background: "#2A2168"; borderColor: "#8F75FF"; textColor: "#FFFFFF"; borderGradient: Gradient2 { start: "#8F75FF"; end: "#2EA4FF" } }
                click: ButtonState { background: "#15113A"; borderColor: "#6A4BEB"; textColor: "#E6E0FF"; borderGradient: Gradient2 { start: "#6A4BEB"; end: "#057CEB" } }
            }
            property ButtonVariant danger: ButtonVariant {
                normal: ButtonState { background: colors.dangerNormal; borderColor: colors.dangerNormal; textColor: colors.primary100 }
                hover: ButtonState { background: colors.dangerHover; borderColor: colors.dangerHover; textColor: colors.primary100 }
                click: ButtonState { background: colors.dangerClick; borderColor: colors.dangerClick; textColor: colors.primary100 }
            }
            property ButtonVariant transparent: ButtonVariant {
                normal: ButtonState { background: colors.transparent; borderColor: colors.transparent; textColor: colors.accentHover }
                hover: ButtonState { background: colors.overLayBright; borderColor: colors.transparent; textColor: "#5CB8FF" }
                click: ButtonState { background: colors.overLayTint; borderColor: colors.transparent; textColor: "#8CCBFF" }
            }
            property ButtonVariant outline: ButtonVariant {
                normal: ButtonState { background: colors.transparent; borderColor: colors.primary40; textColor: colors.primary10 }
                hover: ButtonState { background: colors.overLayBright; borderColor: colors.primary30; textColor: colors.primary10 }
                click: ButtonState { background: colors.overLayTint; borderColor: colors.primary20; textColor: colors.primary10 }
            }
            property ButtonVariant accentWhiteBorder: ButtonVariant {
                normal: ButtonState { background: colors.accentNormal; borderColor: colors.white; textColor: colors.primary100 }
                hover: ButtonState { background: colors.accentHover; borderColor: colors.white; textColor: colors.primary100 }
                click: ButtonState { background: colors.accentClick; borderColor: colors.white; textColor: colors.primary100 }
            }
        }
    }

    component TextFieldState: QtObject {
        property color background
        property color border
        property color text
        property color placeholder
    }
    component TextFieldSize: QtObject {
        property int height
        property int horizontalPadding
        property font textFont
        property int radius
    }
    property QtObject textFields: QtObject {
        property QtObject sizes: QtObject {
            property TextFieldSize large: TextFieldSize { height: 40; horizontalPadding: 12; textFont: fonts.bodyLarge; radius: 8 }
            property TextFieldSize medium: TextFieldSize { height: 32; horizontalPadding: 10; textFont: fonts.bodyMedium; radius: 6 }
            property TextFieldSize small: TextFieldSize { height: 24; horizontalPadding: 8; textFont: fonts.bodySmall; radius: 4 }
        }
        property QtObject colors: QtObject {
            property QtObject accent: QtObject {
                property TextFieldState normal: TextFieldState { background: colors.primary80; border: colors.primary50; text: colors.primary10; placeholder: colors.primary30 }
                property TextFieldState hover: TextFieldState { background: colors.primary80; border: colors.primary40; text: colors.primary10; placeholder: colors.primary30 }
                property TextFieldState active: TextFieldState { background: colors.primary90; border: colors.accentNormal; text: colors.primary10; placeholder: colors.primary30 }
                property TextFieldState warning: TextFieldState { background: colors.primary80; border: colors.warning; text: colors.primary10; placeholder: colors.primary30 }
                property TextFieldState error: TextFieldState { background: colors.primary80; border: colors.dangerNormal; text: colors.primary10; placeholder: colors.primary30 }
            }
        }
    }

    component IndicatorSize: QtObject {
        property string iconAsset
        property int iconWidth
        property int iconHeight
        property int spacing
        property font textFont
    }
    property QtObject checkBoxes: QtObject {
        property QtObject sizes: QtObject {
            property IndicatorSize large: IndicatorSize { iconAsset: "CheckBox"; iconWidth: 20; iconHeight: 20; spacing: 10; textFont: fonts.bodyLarge }
            property IndicatorSize medium: IndicatorSize { iconAsset: "CheckBox"; iconWidth: 16; iconHeight: 16; spacing: 8; textFont: fonts.bodyMedium }
            property IndicatorSize small: IndicatorSize { iconAsset: "CheckBox"; iconWidth: 12; iconHeight: 12; spacing: 6; textFont: fonts.bodySmall }
        }
        property QtObject colors: QtObject {
            property QtObject accent: QtObject {
                property color text: colors.primary20
                property color textDisabled: colors.primary40
            }
        }
    }
    property QtObject radioButtons: QtObject {
        property QtObject sizes: QtObject {
            property IndicatorSize large: IndicatorSize { iconAsset: "RadioButton"; iconWidth: 20; iconHeight: 20; spacing: 10; textFont: fonts.bodyLarge }
            property IndicatorSize medium: IndicatorSize { iconAsset: "RadioButton"; iconWidth: 16; iconHeight: 16; spacing: 8; textFont: fonts.bodyMedium }
            property IndicatorSize small: IndicatorSize { iconAsset: "RadioButton"; iconWidth: 12; iconHeight: 12; spacing: 6; textFont: fonts.bodySmall }
        }
        property QtObject colors: QtObject {
            property QtObject accent: QtObject {
                property color text: colors.primary20
                property color textDisabled: colors.primary40
            }
        }
    }
    property QtObject toggleButtons: QtObject {
        property QtObject sizes: QtObject {
            property IndicatorSize medium: IndicatorSize { iconAsset: "MediumToggle"; iconWidth: 36; iconHeight: 20; spacing: 10; textFont: fonts.bodyMedium }
            property IndicatorSize small: IndicatorSize { iconAsset: "SmallToggle"; iconWidth: 28; iconHeight: 16; spacing: 8; textFont: fonts.bodySmall }
        }
        property QtObject colors: QtObject {
            property QtObject accent: QtObject {
                property color text: colors.primary20
            }
        }
    }

    component ComboBoxSize: QtObject {
        property int height
        property TextFieldSize textField
        property string indicatorAsset: "DropDownArrow"
        property int indicatorWidth
        property int indicatorHeight
        property int maxDropDownHeight
        property int itemHeight
        property font itemFont
    }
    component ComboBoxState: QtObject {
        property TextFieldState textField
    }
    property QtObject comboBoxes: QtObject {
        property QtObject sizes: QtObject {
            property ComboBoxSize large: ComboBoxSize { height: 40; textField: textFields.sizes.large; indicatorWidth: 12; indicatorHeight: 12; maxDropDownHeight: 320; itemHeight: 36; itemFont: fonts.bodyLarge }
            property ComboBoxSize medium: ComboBoxSize { height: 32; textField: textFields.sizes.medium; indicatorWidth: 10; indicatorHeight: 10; maxDropDownHeight: 260; itemHeight: 30; itemFont: fonts.bodyMedium }
            property ComboBoxSize small: ComboBoxSize { height: 24; textField: textFields.sizes.small; indicatorWidth: 8; indicatorHeight: 8; maxDropDownHeight: 200; itemHeight: 24; itemFont: fonts.bodySmall }
        }
        property QtObject colors: QtObject {
            property QtObject accent: QtObject {
                property ComboBoxState normal: ComboBoxState { textField: textFields.colors.accent.normal }
                property ComboBoxState hover: ComboBoxState { textField: textFields.colors.accent.hover }
                property ComboBoxState error: ComboBoxState { textField: textFields.colors.accent.error }
                property color dropDownBackground: colors.primary80
                property color dropDownBorder: colors.primary50
                property color dropDownHighlight: colors.primary60
                property color dropDownSelection: colors.primary50
                property color itemText: colors.primary10
            }
        }
    }

    property QtObject sliders: QtObject {
        property QtObject sizes: QtObject {
            property QtObject medium: QtObject {
                property int sliderHeight: 4
                property int handleSize: 16
                property int handleBorder: 2
                property font textFont: fonts.bodySmall
                property font rangeFont: fonts.bodyExtraSmall
            }
        }
        property QtObject colors: QtObject {
            property QtObject accent: QtObject {
                property color track: colors.primary50
                property color fill: colors.accentNormal
                property color handle: colors.primary10
                property color handleBorder: colors.accentNormal
                property color text: colors.primary20
                property color trackDisabled: colors.primary60
                property color fillDisabled: colors.primary40
                property color handleBorderDisabled: colors.primary40
                property color textDisabled: colors.primary40
            }
        }
    }

    component DialogSize: QtObject {
        property int width
        property int headerLeftPadding
        property int headerRightPadding
        property int headerTopPadding
        property int headerBottomPadding: 0
        property int headerHorizontalSpacing
        property int headerVerticalSpacing: 0
        property int headerIconWidth: 20
        property int headerIconHeight: 20
        property int contentLeftPadding
        property int contentRightPadding
        property int contentTopPadding
        property int contentBottomPadding
        property int contentHorizontalSpacing
        property int contentVerticalSpacing
        property int footerLeftPadding
        property int footerRightPadding
        property int footerTopPadding: 0
        property int footerBottomPadding
        property int footerHorizontalSpacing
        property int footerVerticalSpacing
        property font titleFont: fonts.titleMedium
        property font subtitleFont: fonts.bodyExtraLarge
        property font descriptionFont: fonts.bodyLarge
        property font noticeFont: fonts.bodyLarge
        property font imageHeadingFont: fonts.bodySmall
        property int iconWidth
        property int iconHeight
    }
    property QtObject dialogs: QtObject {
        property QtObject sizes: QtObject {
            property DialogSize simpleNarrow: DialogSize { width: 320; headerLeftPadding: 16; headerRightPadding: 16; headerTopPadding: 16; headerHorizontalSpacing: 8; contentLeftPadding: 16; contentRightPadding: 16; contentTopPadding: 16; contentBottomPadding: 20; contentHorizontalSpacing: 0; contentVerticalSpacing: 8; footerLeftPadding: 16; footerRightPadding: 16; footerBottomPadding: 16; footerHorizontalSpacing: 16; footerVerticalSpacing: 16; iconWidth: 20; iconHeight: 20 }
            property DialogSize simple: DialogSize { width: 360; headerLeftPadding: 16; headerRightPadding: 16; headerTopPadding: 16; headerHorizontalSpacing: 8; contentLeftPadding: 16; contentRightPadding: 16; contentTopPadding: 16; contentBottomPadding: 20; contentHorizontalSpacing: 0; contentVerticalSpacing: 8; footerLeftPadding: 16; footerRightPadding: 16; footerBottomPadding: 16; footerHorizontalSpacing: 16; footerVerticalSpacing: 16; iconWidth: 20; iconHeight: 20 }
            property DialogSize descriptiveNarrow: DialogSize { width: 360; headerLeftPadding: 16; headerRightPadding: 16; headerTopPadding: 16; headerHorizontalSpacing: 8; contentLeftPadding: 16; contentRightPadding: 16; contentTopPadding: 16; contentBottomPadding: 20; contentHorizontalSpacing: 16; contentVerticalSpacing: 8; footerLeftPadding: 16; footerRightPadding: 16; footerBottomPadding: 16; footerHorizontalSpacing: 16; footerVerticalSpacing: 16; iconWidth: 72; iconHeight: 72 }
            property DialogSize descriptive: DialogSize { width: 440; headerLeftPadding: 16; headerRightPadding: 16; headerTopPadding: 16; headerHorizontalSpacing: 8; contentLeftPadding: 16; contentRightPadding: 16; contentTopPadding: 16; contentBottomPadding: 20; contentHorizontalSpacing: 16; contentVerticalSpacing: 8; footerLeftPadding: 16; footerRightPadding: 16; footerBottomPadding: 16; footerHorizontalSpacing: 16; footerVerticalSpacing: 16; iconWidth: 72; iconHeight: 72 }
            property DialogSize tall: DialogSize { width: 360; headerLeftPadding: 20; headerRightPadding: 20; headerTopPadding: 20; headerHorizontalSpacing: 0; contentLeftPadding: 20; contentRightPadding: 20; contentTopPadding: 20; contentBottomPadding: 20; contentHorizontalSpacing: 0; contentVerticalSpacing: 8; footerLeftPadding: 20; footerRightPadding: 20; footerBottomPadding: 20; footerHorizontalSpacing: 0; footerVerticalSpacing: 16; iconWidth: 96; iconHeight: 96 }
            property DialogSize tallAlert: DialogSize { width: 320; headerLeftPadding: 20; headerRightPadding: 20; headerTopPadding: 20; headerHorizontalSpacing: 0; contentLeftPadding: 20; contentRightPadding: 20; contentTopPadding: 20; contentBottomPadding: 20; contentHorizontalSpacing: 0; contentVerticalSpacing: 8; footerLeftPadding: 20; footerRightPadding: 20; footerBottomPadding: 40; footerHorizontalSpacing: 0; footerVerticalSpacing: 16; iconWidth: 72; iconHeight: 72 }
            property DialogSize graphic: DialogSize { width: 360; headerLeftPadding: 0; headerRightPadding: 0; headerTopPadding: 0; headerHorizontalSpacing: 0; contentLeftPadding: 32; contentRightPadding: 32; contentTopPadding: 20; contentBottomPadding: 24; contentHorizontalSpacing: 0; contentVerticalSpacing: 12; footerLeftPadding: 32; footerRightPadding: 32; footerBottomPadding: 40; footerHorizontalSpacing: 20; footerVerticalSpacing: 20; titleFont: fonts.titleLarge; subtitleFont: fonts.bodyLarge; iconWidth: 360; iconHeight: 200 }
            property DialogSize graphicSimple: DialogSize { width: 320; headerLeftPadding: 0; headerRightPadding: 0; headerTopPadding: 20; headerHorizontalSpacing: 0; contentLeftPadding: 20; contentRightPadding: 20; contentTopPadding: 20; contentBottomPadding: 20; contentHorizontalSpacing: 0; contentVerticalSpacing: 12; footerLeftPadding: 20; footerRightPadding: 20; footerBottomPadding: 40; footerHorizontalSpacing: 20; footerVerticalSpacing: 20; titleFont: fonts.titleLarge; subtitleFont: fonts.bodyLarge; iconWidth: 72; iconHeight: 72 }
        }
        property QtObject colors: QtObject {
            property QtObject accent: QtObject {
                property color background: colors.primary70
                property color border: colors.primary60
                property int borderWidth: 1
                property color title: colors.primary10
                property color subtitle: colors.primary10
                property color description: colors.primary20
                property color notice: colors.warning
            }
        }
    }

    property QtObject tooltips: QtObject {
        property QtObject colors: QtObject {
            property QtObject accent: QtObject {
                property color background: colors.primary80
                property color border: colors.primary60
                property color text: colors.primary10
            }
            property QtObject secondary: QtObject {
                property color background: "#FFFFFF"
                property color border: "#FFFFFF"
                property color text: "#000000"
            }
        }
    }

    property QtObject scrollBars: QtObject {
        property QtObject colors: QtObject {
            property QtObject accent: QtObject {
                property color background: colors.primary50
                property color backgroundHover: colors.primary40
            }
        }
    }
}
