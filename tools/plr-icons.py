#!/usr/bin/env python3
"""Writes the player window's icons (src/qml/qrcAssets/*.svg) beside the
framework's (tools/ui-icons.py), in its style: line icons on a 24-unit grid
with the image-button states "", "_hover" and "_click". Run it after changing
an icon here; the SVG files are what the build embeds.
"""
import pathlib

OUT = pathlib.Path(__file__).resolve().parent.parent / "src" / "qml" / "qrcAssets"

# Theme colours (UiThemeObject.qml), the framework's image-button states.
BUTTON_STATES = {"": "#C7CBE2", "_hover": "#F7FAFF", "_click": "#2EA4FF"}


def svg(body):
    return f'<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">{body}</svg>\n'


def stroke(c, width=2):
    return f'fill="none" stroke="{c}" stroke-width="{width}" stroke-linecap="round" stroke-linejoin="round"'


ICONS = {
    "Minimize": lambda c: f'<path d="M6 12.5 H18" {stroke(c)}/>',
    "Maximize": lambda c: f'<rect x="5.5" y="5.5" width="13" height="13" rx="1.5" {stroke(c, 1.8)}/>',
    "Restore": lambda c: (f'<rect x="5" y="8.5" width="10.5" height="10.5" rx="1.5" {stroke(c, 1.8)}/>'
                          f'<path d="M8.5 5.5 H17.5 A1.5 1.5 0 0 1 19 7 V15.5" {stroke(c, 1.8)}/>'),
    "ExitFullscreen": lambda c: f'<path d="M9 4 V9 H4 M20 9 H15 V4 M15 20 V15 H20 M4 15 H9 V20" {stroke(c)}/>',
    "Rotate": lambda c: (f'<rect x="8" y="3.5" width="8" height="13" rx="1.5" {stroke(c, 1.8)}/>'
                         f'<path d="M4 14 A8.5 8.5 0 0 0 17.5 20.5" {stroke(c, 1.8)}/>'
                         f'<path d="M14.5 18.5 L17.8 20.6 L15.9 23" {stroke(c, 1.8)}/>'),
    "SidebarHide": lambda c: (f'<rect x="3.5" y="4.5" width="17" height="15" rx="2" {stroke(c, 1.8)}/>'
                              f'<path d="M15 4.5 V19.5 M10 9.5 L12.5 12 L10 14.5" {stroke(c, 1.8)}/>'),
    "SidebarShow": lambda c: (f'<rect x="3.5" y="4.5" width="17" height="15" rx="2" {stroke(c, 1.8)}/>'
                              f'<path d="M15 4.5 V19.5 M11.5 9.5 L9 12 L11.5 14.5" {stroke(c, 1.8)}/>'),
    # Two arrows chasing each other: one instance's input followed by others.
    "SyncOperations": lambda c: (f'<path d="M5 12 A7 7 0 0 1 17 7" {stroke(c, 1.8)}/>'
                                 f'<path d="M17.5 3.5 V7.5 H13.5" {stroke(c, 1.8)}/>'
                                 f'<path d="M19 12 A7 7 0 0 1 7 17" {stroke(c, 1.8)}/>'
                                 f'<path d="M6.5 20.5 V16.5 H10.5" {stroke(c, 1.8)}/>'),
    # A leaf: eco mode's lower frame rate and muted sound.
    "EcoMode": lambda c: (f'<path d="M5 19 C5 10 11 5 19 5 C19 13 14 19 5 19 Z" {stroke(c, 1.8)}/>'
                          f'<path d="M5 19 L13 11" {stroke(c, 1.8)}/>'),
    # A small window in the lower-right corner of a large one.
    "MiniPlayer": lambda c: (f'<rect x="3.5" y="5" width="17" height="14" rx="1.5" {stroke(c, 1.8)}/>'
                             f'<rect x="12" y="12" width="6" height="4.5" rx="0.8" {stroke(c, 1.6)}/>'),
    "Airplane": lambda c: (f'<path d="M12 3.5 C13 3.5 13.3 4.5 13.3 6 V10 L20 14 V15.8 L13.3 13.8 V18 '
                           f'L15.5 19.8 V21 L12 20 L8.5 21 V19.8 L10.7 18 V13.8 L4 15.8 V14 L10.7 10 V6 '
                           f'C10.7 4.5 11 3.5 12 3.5 Z" {stroke(c, 1.5)}/>'),
    # A phone on its side beside an upright one.
    "GameOrientation": lambda c: (f'<rect x="4" y="4" width="7" height="12" rx="1.2" {stroke(c, 1.7)}/>'
                                  f'<rect x="9" y="13" width="11" height="6.5" rx="1.2" {stroke(c, 1.7)}/>'
                                  f'<path d="M14 4.5 A5 5 0 0 1 18.5 9 M17 8 L18.5 9.5 L20 8" {stroke(c, 1.5)}/>'),
    # A pointer inside a frame.
    "CursorLock": lambda c: (f'<rect x="3.5" y="3.5" width="17" height="17" rx="2" {stroke(c, 1.7)}/>'
                             f'<path d="M9 8 L16 13.5 L12.6 14 L14.5 17.5 L13 18.2 L11.2 14.8 L9 17 Z" '
                             f'{stroke(c, 1.4)}/>'),
    "InstallApk": lambda c: (f'<path d="M12 4 V14 M8 10.5 L12 14.5 L16 10.5" {stroke(c, 1.8)}/>'
                             f'<path d="M5 16 V19 H19 V16" {stroke(c, 1.8)}/>'),
    "Menu": lambda c: f'<path d="M5 7 H19 M5 12 H19 M5 17 H19" {stroke(c, 1.8)}/>',
    "Warning": lambda c: (f'<path d="M12 4 L21 19.5 H3 Z" {stroke(c, 1.7)}/>'
                          f'<path d="M12 10 V14 M12 16.8 V17" {stroke(c, 1.9)}/>'),
    "Mute": lambda c: (f'<path d="M4 9.5 H7.5 L12 5.5 V18.5 L7.5 14.5 H4 Z" {stroke(c, 1.7)}/>'
                       f'<path d="M15.5 9.5 L20 14 M20 9.5 L15.5 14" {stroke(c, 1.7)}/>'),
    # A cup with handles on a stand: the quests' "Play & Win".
    "Quest": lambda c: (f'<path d="M7.5 4.5 H16.5 V10 A4.5 4.5 0 0 1 7.5 10 Z" {stroke(c, 1.7)}/>'
                        f'<path d="M7.5 6.5 H4.5 V8 A3 3 0 0 0 7.8 11 M16.5 6.5 H19.5 V8 A3 3 0 0 1 16.2 11" '
                        f'{stroke(c, 1.5)}/>'
                        f'<path d="M12 14.5 V17.5 M8.5 19.5 H15.5" {stroke(c, 1.7)}/>'),
    # A wrapped present: the quests' rewards center.
    "RewardsCenter": lambda c: (f'<rect x="4.5" y="9" width="15" height="4" rx="1" {stroke(c, 1.6)}/>'
                                f'<path d="M6 13 V19.5 H18 V13 M12 9 V19.5" {stroke(c, 1.6)}/>'
                                f'<path d="M12 9 C10.5 5 7 5 7.5 7.2 C7.8 8.5 10 9 12 9 '
                                f'C14 9 16.2 8.5 16.5 7.2 C17 5 13.5 5 12 9 Z" {stroke(c, 1.5)}/>'),
}

# The close button turns red under the pointer, as window frames do.
CLOSE_STATES = {"": "#C7CBE2", "_hover": "#FFFFFF", "_click": "#FFFFFF"}
CLOSE_BACK = {"": None, "_hover": "#EB553E", "_click": "#E04A33"}


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, draw in ICONS.items():
        for suffix, colour in BUTTON_STATES.items():
            (OUT / f"{name}{suffix}.svg").write_text(svg(draw(colour)))
    for suffix, colour in CLOSE_STATES.items():
        back = CLOSE_BACK[suffix]
        body = f'<rect x="0" y="0" width="24" height="24" rx="4" fill="{back}"/>' if back else ""
        body += f'<path d="M7.5 7.5 L16.5 16.5 M16.5 7.5 L7.5 16.5" {stroke(colour, 1.8)}/>'
        (OUT / f"WindowClose{suffix}.svg").write_text(svg(body))


if __name__ == "__main__":
    main()
