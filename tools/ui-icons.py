#!/usr/bin/env python3
"""Writes the framework's icon set (src/qml/qrcAssets/*.svg).

Simple line icons on a 24-unit grid in the theme's colours, with the state
variants the controls ask for: "_hover" and "_click" for image buttons,
"On"/"Off" (+ "_hover") for check boxes, radio buttons and toggles. Run it
after changing an icon here; the SVG files are what the build embeds.
"""
import math
import pathlib
import struct
import zlib

OUT = pathlib.Path(__file__).resolve().parent.parent / "src" / "qml" / "qrcAssets"

# Theme colours (UiThemeObject.qml).
PRIMARY100 = "#080A1F"
PRIMARY60 = "#262C57"
PRIMARY50 = "#373E6E"
PRIMARY40 = "#575F8E"
PRIMARY30 = "#9299BD"
PRIMARY20 = "#C7CBE2"
PRIMARY10 = "#F7FAFF"
ACCENT = "#1A90FF"
ACCENT_HOVER = "#2EA4FF"
ACCENT_CLICK = "#057CEB"
WARNING = "#FFB54D"
DANGER = "#EB553E"

# Image-button states: normal, hover, click.
BUTTON_STATES = {"": PRIMARY20, "_hover": PRIMARY10, "_click": ACCENT_HOVER}


def svg(body, w=24, h=24, vw=None, vh=None):
    vw = vw or w
    vh = vh or h
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" viewBox="0 0 {vw} {vh}">'
            f"{body}</svg>\n")


def stroke(c, width=2):
    return f'fill="none" stroke="{c}" stroke-width="{width}" stroke-linecap="round" stroke-linejoin="round"'


LINE_ICONS = {
    "CloseIcon": lambda c: f'<path d="M6 6 L18 18 M18 6 L6 18" {stroke(c)}/>',
    "CloseSmall": lambda c: f'<path d="M7 7 L17 17 M17 7 L7 17" {stroke(c, 2.5)}/>',
    "Reload": lambda c: (f'<path d="M19 12 A7 7 0 1 1 16.95 7.05" {stroke(c)}/>'
                         f'<path d="M17.5 3.5 L17.5 7.5 L13.5 7.5" {stroke(c)}/>'),
    "Back": lambda c: f'<path d="M15 5 L8 12 L15 19" {stroke(c)}/>',
    "Home": lambda c: f'<path d="M4 11 L12 4 L20 11 M6.5 9.5 V19.5 H17.5 V9.5 M10 19.5 V14 H14 V19.5" {stroke(c)}/>',
    "Fullscreen": lambda c: f'<path d="M4 9 V4 H9 M15 4 H20 V9 M20 15 V20 H15 M9 20 H4 V15" {stroke(c)}/>',
    "Settings": lambda c: (f'<circle cx="12" cy="12" r="3" {stroke(c)}/>'
                           f'<path d="M12 2.8 V5.2 M12 18.8 V21.2 M2.8 12 H5.2 M18.8 12 H21.2 M5.5 5.5 L7.2 7.2 '
                           f'M16.8 16.8 L18.5 18.5 M5.5 18.5 L7.2 16.8 M16.8 7.2 L18.5 5.5" {stroke(c)}/>'
                           f'<circle cx="12" cy="12" r="6.8" {stroke(c)}/>'),
    "Info": lambda c: (f'<circle cx="12" cy="12" r="9" {stroke(c)}/>'
                       f'<path d="M12 11 V17 M12 7.5 V7.6" {stroke(c, 2.2)}/>'),
    "Search": lambda c: f'<circle cx="10.5" cy="10.5" r="6" {stroke(c)}/><path d="M15 15 L20 20" {stroke(c)}/>',
    "Volume": lambda c: (f'<path d="M4 9.5 H8 L13 5 V19 L8 14.5 H4 Z" {stroke(c)}/>'
                         f'<path d="M16.5 9 A4 4 0 0 1 16.5 15 M18.8 6.5 A7.5 7.5 0 0 1 18.8 17.5" {stroke(c)}/>'),
    "Keyboard": lambda c: (f'<rect x="3" y="6.5" width="18" height="11" rx="2" {stroke(c)}/>'
                           f'<path d="M7 10 H7.1 M10.3 10 H10.4 M13.6 10 H13.7 M16.9 10 H17 M8 14 H16" {stroke(c)}/>'),
    "RightArrow": lambda c: f'<path d="M9 5 L16 12 L9 19" {stroke(c)}/>',
    "DropDownArrow": lambda c: f'<path d="M5 9 L12 16 L19 9" {stroke(c, 2.5)}/>',
    "MenuHelp": lambda c: (f'<circle cx="12" cy="12" r="9" {stroke(c)}/>'
                           f'<path d="M9.5 9.5 A2.5 2.5 0 1 1 12 12 V13.5 M12 16.8 V16.9" {stroke(c)}/>'),
    "Delete": lambda c: f'<path d="M5 7 H19 M10 7 V4.5 H14 V7 M7 7 L8 20 H16 L17 7 M10.5 11 V16 M13.5 11 V16" {stroke(c)}/>',
    "Save": lambda c: f'<path d="M5 12.5 L10 17.5 L19 7" {stroke(c, 2.5)}/>',
    # The browser window's title bar and address row.
    "TitlebarMinimize": lambda c: f'<path d="M6 12.5 H18" {stroke(c)}/>',
    "TitlebarMaximize": lambda c: f'<rect x="5.5" y="5.5" width="13" height="13" rx="1.5" {stroke(c, 1.8)}/>',
    "TitlebarRestore": lambda c: (f'<rect x="5" y="8.5" width="10.5" height="10.5" rx="1.5" {stroke(c, 1.8)}/>'
                                  f'<path d="M8.5 5.5 H17.5 A1.5 1.5 0 0 1 19 7 V15.5" {stroke(c, 1.8)}/>'),
    "TitlebarClose": lambda c: f'<path d="M7.5 7.5 L16.5 16.5 M16.5 7.5 L7.5 16.5" {stroke(c, 1.8)}/>',
    "Backward": lambda c: f'<path d="M19 12 H5 M11 6 L5 12 L11 18" {stroke(c)}/>',
    "Forward": lambda c: f'<path d="M5 12 H19 M13 6 L19 12 L13 18" {stroke(c)}/>',
    "AddSmall": lambda c: f'<path d="M12 6 V18 M6 12 H18" {stroke(c)}/>',
}

# Mouse-cursor pictures the display settings offer: the system's arrow and
# the product's own pointer (the MOBA one with a ring).
CURSORS = {
    "SystemCursor": f'<path d="M6 3 V19 L10 15 L13 21 L15.5 20 L12.5 14 H18 Z" fill="#FFFFFF" stroke="{PRIMARY100}" stroke-width="1.2" stroke-linejoin="round"/>',
    "ProductCursor": f'<path d="M6 3 V19 L10 15 L13 21 L15.5 20 L12.5 14 H18 Z" fill="{ACCENT}" stroke="{PRIMARY10}" stroke-width="1.2" stroke-linejoin="round"/>',
    "MobaCursor": (f'<circle cx="12" cy="12" r="8" fill="none" stroke="{ACCENT_HOVER}" stroke-width="2"/>'
                   f'<path d="M12 2 V7 M12 17 V22 M2 12 H7 M17 12 H22" {stroke(PRIMARY10, 2)}/>'),
}


def write(name, text):
    (OUT / f"{name}.svg").write_text(text)


def write_png(name, w, h, pixel):
    """An RGB PNG whose pixel (x, y) is pixel(x / w, y / h) as (r, g, b)."""
    rows = bytearray()
    for y in range(h):
        rows.append(0)
        for x in range(w):
            rows.extend(pixel(x / w, y / h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    (OUT / f"{name}.png").write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                                      + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def hex_rgb(c):
    return tuple(int(c[i:i + 2], 16) for i in (1, 3, 5))


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


def cover(u, v):
    """The launch-app cover's built-in banner: a violet-to-blue sky over two
    dark hill lines, as the graphic dialog's picture."""
    sky = mix(hex_rgb("#7B5CFF"), hex_rgb(ACCENT), min(1.0, max(0.0, (u + v) / 1.6)))
    far = 0.62 + 0.10 * math.sin(u * 7.0 + 0.6) + 0.05 * math.sin(u * 17.0)
    near = 0.80 + 0.07 * math.sin(u * 5.0 + 2.2) + 0.03 * math.sin(u * 23.0)
    if v > near:
        return hex_rgb("#1B2044")
    if v > far:
        return mix(hex_rgb(PRIMARY60), sky, 0.25)
    sun = math.hypot((u - 0.78) * 2.0, v - 0.28)
    return mix(hex_rgb("#FFD27A"), sky, min(1.0, sun / 0.12)) if sun < 0.12 else sky


def spinner(c, track):
    return svg(f'<circle cx="12" cy="12" r="9" {stroke(track, 2.5)}/>'
               f'<path d="M12 3 A9 9 0 0 1 21 12" {stroke(c, 2.5)}/>')


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, draw in LINE_ICONS.items():
        for suffix, colour in BUTTON_STATES.items():
            write(name + suffix, svg(draw(colour)))

    for name, body in CURSORS.items():
        write(name, svg(body))

    # Spin box arrows, 8 x 10.
    for name, d in (("UpArrow", "M1 7 L4 3 L7 7"), ("DownArrow", "M1 3 L4 7 L7 3")):
        write(name, svg(f'<path d="{d}" {stroke(PRIMARY20, 1.6)}/>', 8, 10))
        write(name + "_hover", svg(f'<path d="{d}" {stroke(PRIMARY10, 1.6)}/>', 8, 10))

    write("SidebarLoader_white", spinner("#FFFFFF", "#33FFFFFF"))
    write("Loader_bright", spinner(ACCENT_HOVER, PRIMARY50))
    write("SiteLoader", spinner(ACCENT_HOVER, PRIMARY50))
    write("DefaultFavicon", svg(f'<circle cx="12" cy="12" r="9" {stroke(PRIMARY20, 1.8)}/>'
                                f'<path d="M3 12 H21 M12 3 C8 7.5 8 16.5 12 21 M12 3 C16 7.5 16 16.5 12 21" {stroke(PRIMARY20, 1.5)}/>'))

    # Check boxes.
    check = f'<path d="M6.5 12.5 L10.5 16 L17.5 8.5" {stroke(PRIMARY100, 2.6)}/>'
    write("CheckBoxOff", svg(f'<rect x="3" y="3" width="18" height="18" rx="4" fill="none" stroke="{PRIMARY30}" stroke-width="2"/>'))
    write("CheckBoxOff_hover", svg(f'<rect x="3" y="3" width="18" height="18" rx="4" fill="{PRIMARY60}" stroke="{PRIMARY10}" stroke-width="2"/>'))
    write("CheckBoxOn", svg(f'<rect x="2" y="2" width="20" height="20" rx="5" fill="{ACCENT}"/>{check}'))
    write("CheckBoxOn_hover", svg(f'<rect x="2" y="2" width="20" height="20" rx="5" fill="{ACCENT_HOVER}"/>{check}'))

    # Radio buttons.
    write("RadioButtonOff", svg(f'<circle cx="12" cy="12" r="9" fill="none" stroke="{PRIMARY30}" stroke-width="2"/>'))
    write("RadioButtonOff_hover", svg(f'<circle cx="12" cy="12" r="9" fill="{PRIMARY60}" stroke="{PRIMARY10}" stroke-width="2"/>'))
    write("RadioButtonOn", svg(f'<circle cx="12" cy="12" r="9" fill="none" stroke="{ACCENT}" stroke-width="2"/>'
                               f'<circle cx="12" cy="12" r="4.5" fill="{ACCENT}"/>'))
    write("RadioButtonOn_hover", svg(f'<circle cx="12" cy="12" r="9" fill="{PRIMARY60}" stroke="{ACCENT_HOVER}" stroke-width="2"/>'
                                     f'<circle cx="12" cy="12" r="4.5" fill="{ACCENT_HOVER}"/>'))

    # Toggles: a pill with a knob, 36 x 20 and 28 x 16.
    for name, w, h in (("MediumToggle", 36, 20), ("SmallToggle", 28, 16)):
        r = h / 2
        knob = r - 3
        for suffix, off_track, on_track, off_knob in (("", PRIMARY50, ACCENT, PRIMARY20),
                                                     ("_hover", PRIMARY40, ACCENT_HOVER, PRIMARY10)):
            write(f"{name}Off{suffix}", svg(f'<rect x="0" y="0" width="{w}" height="{h}" rx="{r}" fill="{off_track}"/>'
                                            f'<circle cx="{r}" cy="{r}" r="{knob}" fill="{off_knob}"/>', w, h))
            write(f"{name}On{suffix}", svg(f'<rect x="0" y="0" width="{w}" height="{h}" rx="{r}" fill="{on_track}"/>'
                                           f'<circle cx="{w - r}" cy="{r}" r="{knob}" fill="{PRIMARY10}"/>', w, h))

    # Dialog images.
    write("DialogInfo", svg(f'<circle cx="36" cy="36" r="32" fill="{PRIMARY60}"/><circle cx="36" cy="36" r="24" fill="{ACCENT}"/>'
                            f'<path d="M36 33 V48 M36 24 V24.2" {stroke(PRIMARY100, 5)}/>', 72, 72))
    write("DialogWarning", svg(f'<circle cx="36" cy="36" r="32" fill="{PRIMARY60}"/>'
                               f'<path d="M36 14 L60 56 H12 Z" fill="{WARNING}" stroke="{WARNING}" stroke-width="4" stroke-linejoin="round"/>'
                               f'<path d="M36 29 V42 M36 49 V49.2" {stroke(PRIMARY100, 5)}/>', 72, 72))
    write("DialogError", svg(f'<circle cx="36" cy="36" r="32" fill="{PRIMARY60}"/><circle cx="36" cy="36" r="24" fill="{DANGER}"/>'
                             f'<path d="M28 28 L44 44 M44 28 L28 44" {stroke(PRIMARY100, 5)}/>', 72, 72))
    write("DialogSuccess", svg(f'<circle cx="36" cy="36" r="32" fill="{PRIMARY60}"/><circle cx="36" cy="36" r="24" fill="#3CCB7F"/>'
                               f'<path d="M26 37 L33 44 L47 29" {stroke(PRIMARY100, 5)}/>', 72, 72))
    write("DialogGraphic", svg(
        '<defs><linearGradient id="sky" x1="0" y1="0" x2="1" y2="1">'
        '<stop offset="0" stop-color="#7B5CFF"/><stop offset="1" stop-color="#1A90FF"/></linearGradient></defs>'
        '<rect width="360" height="200" fill="url(#sky)"/>'
        '<circle cx="286" cy="58" r="26" fill="#FFD27A" opacity="0.9"/>'
        f'<path d="M0 150 L70 92 L130 138 L200 70 L290 150 L360 112 V200 H0 Z" fill="{PRIMARY60}" opacity="0.85"/>'
        '<path d="M0 176 L90 130 L170 170 L250 124 L360 172 V200 H0 Z" fill="#1B2044"/>'
        f'<rect x="150" y="118" width="60" height="40" rx="8" fill="{PRIMARY10}"/>'
        f'<path d="M172 130 L190 138 L172 146 Z" fill="{ACCENT}"/>', 360, 200))
    write_png("AppInstallCoverImage", 800, 400, cover)
    write("AppIcon", svg(
        '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">'
        '<stop offset="0" stop-color="#2EA4FF"/><stop offset="1" stop-color="#7B5CFF"/></linearGradient></defs>'
        '<rect x="2" y="2" width="92" height="92" rx="24" fill="url(#g)"/>'
        f'<path d="M34 28 L70 48 L34 68 Z" fill="{PRIMARY10}" stroke="{PRIMARY10}" stroke-width="6" stroke-linejoin="round"/>',
        96, 96))


if __name__ == "__main__":
    main()
