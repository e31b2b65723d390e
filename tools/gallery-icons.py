#!/usr/bin/env python3
"""Writes the media gallery window's icons (src/qml/qrcAssets/*.svg) in the
style of the player's own (tools/plr-icons.py): line icons on a 24-unit grid,
each with the image-button states "", "_hover" and "_click", and the default
video thumbnail tools/assets/VideoThumbnail.png that tools/install-product.sh
puts into the data directory. Run it after changing a drawing here; the
files are what the build embeds and installs.
"""
import pathlib
import struct
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
OUT = ROOT / "src" / "qml" / "qrcAssets"
THUMBNAIL = ROOT / "tools" / "assets" / "VideoThumbnail.png"

# Theme colours (UiThemeObject.qml), the framework's image-button states.
BUTTON_STATES = {"": "#C7CBE2", "_hover": "#F7FAFF", "_click": "#2EA4FF"}
ACCENT = "#2EA4FF"
DANGER = "#EB553E"
YELLOW = "#F5C542"
GREEN = "#3CC48A"


def svg(body):
    return f'<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">{body}</svg>\n'


def stroke(c, width=1.8):
    return f'fill="none" stroke="{c}" stroke-width="{width}" stroke-linecap="round" stroke-linejoin="round"'


def fill(c):
    return f'fill="{c}" stroke="none"'


CLOUD = "M7 18 H17.5 A4 4 0 0 0 17.5 10 A5.5 5.5 0 0 0 7 9.5 A4.3 4.3 0 0 0 7 18 Z"
PLAY = "M9 7 L17 12 L9 17 Z"
FOLDER = "M3.5 7 V18 A1.5 1.5 0 0 0 5 19.5 H19 A1.5 1.5 0 0 0 20.5 18 V9.5 A1.5 1.5 0 0 0 19 8 H11 L9 5.5 H5 A1.5 1.5 0 0 0 3.5 7 Z"

ICONS = {
    # A film frame with a star: the gallery of saved videos.
    "MediaGallery": lambda c: (f'<rect x="3.5" y="5" width="17" height="14" rx="2" {stroke(c)}/>'
                               f'<path d="M3.5 9 H20.5 M7 5 V9 M11 5 V9 M15 5 V9" {stroke(c, 1.4)}/>'
                               f'<path d="M12 11.5 L13 13.6 L15.2 13.8 L13.5 15.3 L14 17.5 L12 16.3 L10 17.5 '
                               f'L10.5 15.3 L8.8 13.8 L11 13.6 Z" {stroke(c, 1.2)}/>'),
    # A clock hand turning back over a play mark: the last seconds kept.
    "MomentsIcon": lambda c: (f'<path d="M4.5 12 A7.5 7.5 0 1 0 7 6.4" {stroke(c)}/>'
                              f'<path d="M3.8 4.5 L4.2 8.2 L7.9 7.6" {stroke(c)}/>'
                              f'<path d="M10.5 9 L15 12 L10.5 15 Z" {stroke(c, 1.4)}/>'),
    "RecordingIconSmall": lambda c: (f'<rect x="3.5" y="7" width="12" height="10" rx="2" {stroke(c)}/>'
                                     f'<path d="M15.5 10.5 L20.5 8 V16 L15.5 13.5" {stroke(c)}/>'),
    "RecordingIcon": lambda c: (f'<rect x="3.5" y="7" width="12" height="10" rx="2" {stroke(c)}/>'
                                f'<path d="M15.5 10.5 L20.5 8 V16 L15.5 13.5" {stroke(c)}/>'
                                f'<circle cx="9.5" cy="12" r="2" {fill(DANGER)}/>'),
    "ScreenshotIcon": lambda c: (f'<path d="M4 8.5 V6 A2 2 0 0 1 6 4 H8.5 M15.5 4 H18 A2 2 0 0 1 20 6 V8.5 '
                                 f'M20 15.5 V18 A2 2 0 0 1 18 20 H15.5 M8.5 20 H6 A2 2 0 0 1 4 18 V15.5" {stroke(c)}/>'
                                 f'<circle cx="12" cy="12" r="3" {stroke(c, 1.5)}/>'),
    "Link": lambda c: (f'<path d="M10.5 13.5 L17.5 6.5 M13 6 H18 V11" {stroke(c)}/>'
                       f'<path d="M17.5 14 V18 A1.5 1.5 0 0 1 16 19.5 H6 A1.5 1.5 0 0 1 4.5 18 V8 '
                       f'A1.5 1.5 0 0 1 6 6.5 H10" {stroke(c)}/>'),
    "File": lambda c: (f'<path d="M6 3.5 H13.5 L18.5 8.5 V19 A1.5 1.5 0 0 1 17 20.5 H6 A1.5 1.5 0 0 1 4.5 19 '
                       f'V5 A1.5 1.5 0 0 1 6 3.5 Z M13.5 3.5 V8.5 H18.5" {stroke(c)}/>'),
    # A phone whose screen holds a picture: the guest's gallery app.
    "AndroidGalleryIcon": lambda c: (f'<rect x="6.5" y="2.5" width="11" height="19" rx="2" {stroke(c, 1.4)}/>'
                                     f'<path d="M8.5 15 L11 12 L13 14 L14.3 12.6 L15.5 15 Z" {stroke(ACCENT, 1.1)}/>'
                                     f'<circle cx="10" cy="8.5" r="1.2" {fill(ACCENT)}/>'),
    # A desktop screen holding a picture: the host's folder.
    "WindowsLarge": lambda c: (f'<rect x="2.5" y="4" width="19" height="13" rx="1.5" {stroke(c, 1.4)}/>'
                               f'<path d="M9 20.5 H15 M12 17 V20.5" {stroke(c, 1.4)}/>'
                               f'<path d="M6 14.5 L9.5 10 L12.5 13 L14.5 11 L18 14.5 Z" {stroke(ACCENT, 1.1)}/>'),
    "PlayLarge": lambda c: (f'<circle cx="12" cy="12" r="10" fill="#99080A1F" stroke="{c}" stroke-width="1.4"/>'
                            f'<path d="M10 8 L16 12 L10 16 Z" {fill(c)}/>'),
    "PlaySmall": lambda c: f'<path d="{PLAY}" {stroke(c)}/>',
    "ErrorOutline": lambda c: (f'<circle cx="12" cy="12" r="8.5" {stroke(DANGER)}/>'
                               f'<path d="M12 7.5 V12.5" {stroke(DANGER, 2)}/><circle cx="12" cy="16" r="1.1" {fill(DANGER)}/>'),
    # The status line's marks: an upload published, an upload failed.
    "SuccessOutline": lambda c: (f'<circle cx="12" cy="12" r="8.5" {stroke(GREEN)}/>'
                                 f'<path d="M8.3 12.3 L10.9 14.9 L15.8 9.6" {stroke(GREEN, 2)}/>'),
    "ErrorSmall": lambda c: (f'<circle cx="12" cy="12" r="9" {fill(DANGER)}/>'
                             f'<path d="M12 7.5 V12.8" {stroke("#FFFFFF", 2.2)}/><circle cx="12" cy="16.2" r="1.2" {fill("#FFFFFF")}/>'),
    "CloudUpload": lambda c: f'<path d="{CLOUD}" {stroke(c, 1.5)}/><path d="M12 16 V11 M9.8 13 L12 10.8 L14.2 13" {stroke(c, 1.5)}/>',
    "CloudSynced": lambda c: f'<path d="{CLOUD}" {stroke(c, 1.5)}/><path d="M9.3 13.5 L11.2 15.3 L14.8 11.5" {stroke(ACCENT, 1.6)}/>',
    "CloudSyncSubtract": lambda c: f'<path d="{CLOUD}" {stroke(c, 1.5)}/>',
    "LoaderYellow": lambda c: (f'<circle cx="12" cy="12" r="8" {stroke("#373E6E", 2.5)}/>'
                               f'<path d="M12 4 A8 8 0 0 1 20 12" {stroke(YELLOW, 2.5)}/>'),
    "SaveSmall": lambda c: f'<path d="M5 12.5 L10 17.5 L19.5 7" {stroke(c, 2)}/>',
    "KebabVertical": lambda c: ''.join(f'<circle cx="12" cy="{y}" r="1.7" {fill(c)}/>' for y in (5.5, 12, 18.5)),
    "EditIcon": lambda c: (f'<path d="M5 19 L5.8 15.2 L15.5 5.5 A1.8 1.8 0 0 1 18.5 8.5 L8.8 18.2 Z" {stroke(c)}/>'
                           f'<path d="M13.8 7.2 L16.8 10.2" {stroke(c)}/>'),
    "FolderZintra": lambda c: f'<path d="{FOLDER}" {stroke(c)}/><path d="M10.5 11 L14.5 13.5 L10.5 16 Z" {stroke(c, 1.4)}/>',
    "Folder": lambda c: f'<path d="{FOLDER}" {stroke(c)}/>',
    "DeleteSmall": lambda c: (f'<path d="M4.5 6.5 H19.5 M9.5 6.5 V4.5 H14.5 V6.5" {stroke(c)}/>'
                              f'<path d="M6.5 6.5 L7.5 19.5 H16.5 L17.5 6.5 M10 10 V16 M14 10 V16" {stroke(c)}/>'),
}


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_thumbnail(w=384, h=230):
    """A dark frame with a play mark: the picture of a video without one."""
    rows = []
    for y in range(h):
        row = bytearray([0])
        for x in range(w):
            t = y / h
            r, g, b = int(20 + 12 * t), int(24 + 14 * t), int(54 + 30 * t)
            # A play triangle in the middle, 60 high.
            dx, dy = x - (w / 2 - 20), abs(y - h / 2)
            if 0 <= dx <= 52 and dy <= 30 - dx * 30 / 52:
                r, g, b = 0xC7, 0xCB, 0xE2
            row += bytes((r, g, b))
        rows.append(bytes(row))
    THUMBNAIL.parent.mkdir(parents=True, exist_ok=True)
    THUMBNAIL.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                          + chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    for name, draw in ICONS.items():
        for suffix, colour in BUTTON_STATES.items():
            (OUT / f"{name}{suffix}.svg").write_text(svg(draw(colour)))
    write_thumbnail()


if __name__ == "__main__":
    main()
