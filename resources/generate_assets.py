"""Makes Kestrune's "DATA" assets and icon files, which kestrune.rc names.

    generate_assets.py OUTDIR

writes OUTDIR/assets/001.png ... 100.png (PNG images), 101.html ... 108.html
(HTML documents; 108 is XHTML) and 109.css ... 125.css (style sheets), and
OUTDIR/icons/*.ico, one file per icon group. Everything is drawn or written
here from code, with the standard library only; the output depends on nothing
but this script, so every build gets the same bytes. A file whose content is
already right is left alone, so that nothing downstream rebuilds.
"""

import math
import os
import struct
import sys
import zlib

# ---------------------------------------------------------------- drawing


def clamp(value, low=0.0, high=1.0):
    return low if value < low else high if value > high else value


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def rgb(hex_colour, alpha=1.0):
    """(r, g, b, a) in 0..1 from "#rrggbb"."""
    value = int(hex_colour[1:], 16)
    return ((value >> 16) / 255, ((value >> 8) & 255) / 255, (value & 255) / 255, alpha)


# Shapes are signed distances in the picture's unit square (negative inside);
# the renderer turns a distance into pixel coverage, which antialiases edges.

def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r, half_width):
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - r) - half_width


def box(x0, y0, x1, y1, radius=0.0):
    cx, cy, hw, hh = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius

    def distance(x, y):
        dx, dy = abs(x - cx) - hw, abs(y - cy) - hh
        outside = math.hypot(max(dx, 0.0), max(dy, 0.0))
        return outside + min(max(dx, dy), 0.0) - radius
    return distance


def stroke(points, half_width):
    """A polyline with round ends and joints."""
    segments = list(zip(points, points[1:]))

    def distance(x, y):
        best = float("inf")
        for (ax, ay), (bx, by) in segments:
            px, py, ex, ey = x - ax, y - ay, bx - ax, by - ay
            t = clamp((px * ex + py * ey) / (ex * ex + ey * ey or 1.0))
            best = min(best, math.hypot(px - ex * t, py - ey * t))
        return best - half_width
    return distance


def polygon(points):
    """A convex polygon, corners in clockwise order on screen (y down)."""
    edges = []
    for (ax, ay), (bx, by) in zip(points, points[1:] + points[:1]):
        length = math.hypot(bx - ax, by - ay)
        edges.append((ax, ay, (by - ay) / length, -(bx - ax) / length))

    def distance(x, y):
        return max((x - ax) * nx + (y - ay) * ny for ax, ay, nx, ny in edges)
    return distance


def linear(top, bottom):
    return lambda x, y: mix(top, bottom, clamp(y))


def flat(colour):
    return lambda x, y: colour


def render(width, height, background, layers):
    """Rows of RGBA bytes: `background(x, y)` under `layers`, a list of
    (shape, paint) painted in order. The picture's shorter side is the unit:
    x and y run from 0 to width / scale and height / scale."""
    scale = min(width, height)
    rows = []
    for py in range(height):
        y = (py + 0.5) / scale
        row = bytearray()
        for px in range(width):
            x = (px + 0.5) / scale
            r, g, b, a = background(x, y)
            for shape, paint in layers:
                cover = clamp(0.5 - shape(x, y) * scale)
                if cover <= 0.0:
                    continue
                sr, sg, sb, sa = paint(x, y)
                sa *= cover
                out = sa + a * (1 - sa)
                if out > 0:
                    r = (sr * sa + r * a * (1 - sa)) / out
                    g = (sg * sa + g * a * (1 - sa)) / out
                    b = (sb * sa + b * a * (1 - sa)) / out
                a = out
            row += bytes((round(r * 255), round(g * 255), round(b * 255), round(a * 255)))
        rows.append(bytes(row))
    return rows


# ---------------------------------------------------------------- formats


def png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def png(rows, text=None):
    """A PNG file of 8-bit RGBA rows (no filter), with an optional tEXt."""
    height, width = len(rows), len(rows[0]) // 4
    raw = b"".join(b"\0" + row for row in rows)
    chunks = png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    if text:
        chunks += png_chunk(b"tEXt", b"Comment\0" + text.encode("ascii"))
    chunks += png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b"")
    return b"\x89PNG\r\n\x1a\n" + chunks


def dib(rows):
    """An icon image as a device-independent bitmap: the header with the
    height doubled for the two masks, the 32-bit BGRA rows bottom-up, then
    the 1-bit AND mask (set where the image is transparent), rows padded to
    32 bits."""
    height, width = len(rows), len(rows[0]) // 4
    colour = bytearray()
    mask = bytearray()
    for row in reversed(rows):
        bits = 0
        line = bytearray()
        for x in range(width):
            r, g, b, a = row[4 * x:4 * x + 4]
            colour += bytes((b, g, r, a))
            bits = (bits << 1) | (a < 128)
            if x % 8 == 7:
                line.append(bits)
                bits = 0
        if width % 8:
            line.append(bits << (8 - width % 8))
        mask += line + b"\0" * (-len(line) % 4)
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    return header + bytes(colour) + bytes(mask)


def ico(images):
    """An .ico file of (size in pixels, image bytes), in the given order."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data),
                           offset + len(body))
        body += data
    return out + body


def crlf(lines):
    text = "\r\n".join(lines) + "\r\n"
    return text.encode("ascii")


# ---------------------------------------------------------------- pictures

PALETTE = ["#1f6f8b", "#99a8b2", "#e6a157", "#3c8d5a", "#b5443b", "#6a4c93",
           "#2d9cdb", "#f2c94c", "#4f4f4f", "#27ae60", "#eb5757", "#9b51e0"]
SKY_TOP, SKY_BOTTOM = rgb("#0e3b5c"), rgb("#2a8fbd")
WHITE, CLEAR = rgb("#ffffff"), (0.0, 0.0, 0.0, 0.0)


def kestrel(alpha=1.0):
    """The product's mark: a bird in flight, wings as two triangles."""
    paint = flat(rgb("#ffffff", alpha))
    return [(polygon([(0.50, 0.42), (0.86, 0.30), (0.60, 0.58)]), paint),
            (polygon([(0.14, 0.30), (0.50, 0.42), (0.40, 0.58)]), paint),
            (polygon([(0.40, 0.58), (0.60, 0.58), (0.50, 0.80)]), flat(rgb("#f2c94c", alpha)))]


def app_icon(size):
    return render(size, size, flat(CLEAR),
                  [(box(0.04, 0.04, 0.96, 0.96, 0.18), linear(SKY_TOP, SKY_BOTTOM))] + kestrel())


def ok_icon(size):
    return render(size, size, flat(CLEAR),
                  [(circle(0.5, 0.5, 0.46), flat(rgb("#27ae60"))),
                   (stroke([(0.27, 0.52), (0.43, 0.68), (0.74, 0.34)], 0.07), flat(WHITE))])


def warning_icon(size):
    return render(size, size, flat(CLEAR),
                  [(polygon([(0.5, 0.06), (0.96, 0.92), (0.04, 0.92)]), flat(rgb("#f2c94c"))),
                   (stroke([(0.5, 0.36), (0.5, 0.62)], 0.06), flat(rgb("#4f4f4f"))),
                   (circle(0.5, 0.78, 0.06), flat(rgb("#4f4f4f")))])


def document_icon(size):
    paper = flat(rgb("#fdfdfd"))
    lines = [(stroke([(0.28, y), (0.72, y)], 0.025), flat(rgb("#99a8b2"))) for y in (0.45, 0.58, 0.71)]
    return render(size, size, flat(CLEAR),
                  [(polygon([(0.16, 0.04), (0.62, 0.04), (0.84, 0.26), (0.84, 0.96), (0.16, 0.96)]),
                    flat(rgb("#4f4f4f"))),
                   (polygon([(0.19, 0.07), (0.60, 0.07), (0.81, 0.28), (0.81, 0.93), (0.19, 0.93)]),
                    paper),
                   (polygon([(0.60, 0.07), (0.81, 0.28), (0.60, 0.28)]), flat(rgb("#99a8b2")))]
                  + lines)


GLYPHS = {
    "dot": lambda: [circle(0.5, 0.5, 0.22)],
    "ring": lambda: [ring(0.5, 0.5, 0.3, 0.08)],
    "square": lambda: [box(0.25, 0.25, 0.75, 0.75, 0.06)],
    "plus": lambda: [stroke([(0.5, 0.22), (0.5, 0.78)], 0.08), stroke([(0.22, 0.5), (0.78, 0.5)], 0.08)],
    "cross": lambda: [stroke([(0.27, 0.27), (0.73, 0.73)], 0.08), stroke([(0.73, 0.27), (0.27, 0.73)], 0.08)],
    "play": lambda: [polygon([(0.32, 0.22), (0.78, 0.5), (0.32, 0.78)])],
    "up": lambda: [polygon([(0.5, 0.2), (0.8, 0.62), (0.2, 0.62)])],
    "back": lambda: [stroke([(0.62, 0.22), (0.34, 0.5), (0.62, 0.78)], 0.08)],
}


def toolbar_icon(index):
    """Toolbar glyphs in three sizes and the palette's colours."""
    names = sorted(GLYPHS)
    size = (16, 24, 32)[index % 3]
    colour = rgb(PALETTE[index % len(PALETTE)])
    tile = [(box(0.03, 0.03, 0.97, 0.97, 0.2), flat(colour))] if index % 2 else []
    ink = WHITE if index % 2 else colour
    return render(size, size, flat(CLEAR),
                  tile + [(shape, flat(ink)) for shape in GLYPHS[names[index % len(names)]]()])


BUTTON_STATES = [("normal", 0.0), ("hover", 0.12), ("pressed", -0.15), ("disabled", 0.35)]


def button(index):
    width, height = (64, 72, 80, 96, 120)[index % 5], 24
    state, lift = BUTTON_STATES[index % len(BUTTON_STATES)]
    base = rgb(PALETTE[(index // 4) % len(PALETTE)])
    light = mix(base, WHITE, clamp(0.35 + lift)) if lift >= 0 else mix(base, (0, 0, 0, 1), -lift)
    alpha = 0.5 if state == "disabled" else 1.0
    return render(width, height, flat(CLEAR),
                  [(box(0.03, 0.04, width / height - 0.03, 0.96, 0.3),
                    linear(light[:3] + (alpha,), base[:3] + (alpha,)))])


def tile(index):
    """Background tiles: checks, stripes and dots in two colours."""
    size = 32
    a, b = rgb(PALETTE[index % len(PALETTE)]), rgb(PALETTE[(index + 5) % len(PALETTE)])
    kind = index % 3
    if kind == 0:
        return render(size, size, lambda x, y: a if (int(x * 4) + int(y * 4)) % 2 else b, [])
    if kind == 1:
        return render(size, size, lambda x, y: a if int((x + y) * 6) % 2 else b, [])
    return render(size, size, flat(b), [(circle(cx, cy, 0.12), flat(a))
                                        for cx in (0.25, 0.75) for cy in (0.25, 0.75)])


def splash():
    """A banner three times as wide as high: the mark on the left, a sun."""
    return render(240, 80, linear(SKY_TOP, SKY_BOTTOM),
                  [(circle(2.6, 0.3, 0.14), flat(rgb("#f2c94c", 0.9))),
                   (box(-0.1, 0.86, 3.1, 1.1), flat(rgb("#0b2a40", 0.6)))]
                  + [(lambda x, y, s=shape: s(x - 0.15, y), paint) for shape, paint in kestrel(0.95)])


def pictures():
    """The 100 PNG images, asset ids 1 to 100, as (id, bytes)."""
    out = [(1, png(splash(), "Kestrune splash"))]
    ident = 2
    for index in range(48):
        out.append((ident, png(toolbar_icon(index))))
        ident += 1
    for index in range(30):
        out.append((ident, png(button(index))))
        ident += 1
    for index in range(20):
        out.append((ident, png(tile(index))))
        ident += 1
    # A spacer: one transparent pixel.
    out.append((ident, png([bytes(4)])))
    return out


# ---------------------------------------------------------------- documents

HTML4 = '<!DOCTYPE HTML PUBLIC "-//W3C//DTD HTML 4.0 Transitional//EN">'
XHTML1 = ('<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Transitional//EN" '
          '"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd">')

WORDS = ("kestrune keeps every run in a log of its own and sends the logs home when it "
         "closes so that the people who make it can see what went wrong and mend it the "
         "window shows your recent work the toolbar holds the common actions and the "
         "status line tells you what the application is doing now").split()


def sentence(seed, length):
    words = [WORDS[(seed * 7 + i * 13) % len(WORDS)] for i in range(length)]
    return " ".join(words).capitalize() + "."


def paragraph(seed, sentences=3):
    return " ".join(sentence(seed + i, 8 + (seed + i) % 9) for i in range(sentences))


def html_page(title, sheet, body, xhtml=False):
    lines = [XHTML1 if xhtml else HTML4]
    lines.append('<html xmlns="http://www.w3.org/1999/xhtml" xml:lang="en" lang="en">'
                 if xhtml else "<html>")
    end = " />" if xhtml else ">"
    lines += ["<head>",
              f'<meta http-equiv="Content-Type" content="text/html; charset=us-ascii"{end}',
              f"<title>{title}</title>",
              f'<link rel="stylesheet" type="text/css" href="res:{sheet}"{end}',
              "</head>", "<body>"]
    return crlf(lines + body + ["</body>", "</html>"])


def main_page():
    rows = []
    for i in range(12):
        rows.append(f'<tr><td><img src="res:{2 + i}" width="16" height="16" alt=""></td>'
                    f"<td>{sentence(i, 4)}</td><td>{(i * 37) % 60 + 1} min ago</td></tr>")
    return html_page("Kestrune", 109, [
        '<div id="toolbar">',
        *[f'<a href="action:{n}"><img src="res:{2 + k}" alt="{n}"></a>'
          for k, n in enumerate(["open", "save", "sync", "settings", "help"])],
        "</div>",
        "<h1>Recent work</h1>",
        '<table class="recent" cellspacing="0" cellpadding="2">', *rows, "</table>",
        f'<p class="status">{sentence(3, 9)}</p>'])


def about_page():
    return html_page("About Kestrune", 110, [
        '<p><img src="res:1" width="240" height="80" alt="Kestrune"></p>',
        "<p>Kestrune 1.2.0.5</p>",
        "<p>Copyright &copy; Morvell. All rights reserved.</p>"])


HELP_TOPICS = ["Starting Kestrune", "The main window", "The toolbar", "Recent work", "Opening files",
               "Saving your work", "Working offline", "Settings", "Keyboard shortcuts", "Themes",
               "Printing", "Run logs", "Sending logs", "Keeping logs", "Updates", "Troubleshooting"]


def help_page():
    """The user's guide: the long document, with a table of contents."""
    body = ["<h1>Kestrune user's guide</h1>", '<ul class="contents">']
    body += [f'<li><a href="#topic{i}">{t}</a></li>' for i, t in enumerate(HELP_TOPICS)]
    body.append("</ul>")
    for i, topic in enumerate(HELP_TOPICS):
        body.append(f'<h2><a name="topic{i}">{topic}</a></h2>')
        for part in range(8):
            seed = i * 31 + part
            body.append(f"<h3>{topic}, part {part + 1}</h3>")
            body += [f"<p>{paragraph(seed + k * 5, 4)}</p>" for k in range(3)]
            body.append('<table class="keys" cellspacing="0">')
            body += [f"<tr><td>Ctrl+{chr(65 + (seed + k) % 26)}</td><td>{sentence(seed + k, 6)}</td></tr>"
                     for k in range(4)]
            body.append("</table>")
    return html_page("Kestrune help", 111, body)


def settings_page():
    options = ["Send run logs when Kestrune closes", "Keep run logs after sending them",
               "Check for updates", "Open recent work at start", "Use the dark theme"]
    body = ["<h1>Settings</h1>", '<form action="action:apply">']
    body += [f'<p><input type="checkbox" name="option{i}" id="option{i}"'
             f'{" checked" if i % 2 == 0 else ""}><label for="option{i}">{o}</label></p>'
             for i, o in enumerate(options)]
    body += ['<p>Theme: <select name="theme"><option>Light<option>Dark<option>High contrast</select></p>',
             '<p><input type="submit" value="Apply"> <input type="reset" value="Cancel"></p>', "</form>"]
    return html_page("Kestrune settings", 112, body)


def message_page(title, sheet, icon, seed):
    return html_page(title, sheet, [
        f'<table cellspacing="8"><tr><td valign="top"><img src="res:{icon}" alt=""></td>',
        f"<td><h1>{title}</h1><p>{paragraph(seed)}</p><p>{paragraph(seed + 9)}</p></td></tr></table>",
        '<p align="right"><a href="action:close">Close</a></p>'])


def release_notes():
    body = ["<h1>What is new in Kestrune</h1>"]
    for version in ("1.2.0.5", "1.2.0.4", "1.2.0.0", "1.1.3.0", "1.0.0.0"):
        seed = sum(map(ord, version))
        body += [f"<h2>{version}</h2>", "<ul>"]
        body += [f"<li>{sentence(seed + k, 7)}</li>" for k in range(5)]
        body.append("</ul>")
    body.append('<p><img src="res:4" width="16" height="16" alt="" /> Thank you for using Kestrune.</p>')
    return html_page("Kestrune release notes", 113, body, xhtml=True)


def documents():
    """The 8 HTML documents, asset ids 101 to 108."""
    return list(zip(range(101, 109), [
        main_page(), about_page(), help_page(), settings_page(),
        message_page("Welcome to Kestrune", 114, 5, 40),
        message_page("Something went wrong", 115, 6, 50),
        message_page("Sending logs", 116, 7, 60),
        release_notes()]))


SHEETS = ["main", "about", "help", "settings", "welcome", "error", "sending", "notes", "toolbar",
          "tables", "forms", "buttons", "status", "theme-light", "theme-dark", "theme-contrast",
          "print"]
SELECTORS = ["body", "h1", "h2", "h3", "p", "a", "a:hover", "table", "td", "th", "img", "ul", "li",
             "form", "input", "select", "label", "#toolbar", "#toolbar a", ".status", ".recent td",
             ".keys td", ".contents li"]
PROPERTIES = [("color", lambda s: PALETTE[s % len(PALETTE)]),
              ("background-color", lambda s: PALETTE[(s + 3) % len(PALETTE)]),
              ("margin", lambda s: f"{s % 5}px {s % 7}px"),
              ("padding", lambda s: f"{s % 4}px"),
              ("font-family", lambda s: ("Tahoma, sans-serif", "Verdana, sans-serif", "Georgia, serif")[s % 3]),
              ("font-size", lambda s: f"{9 + s % 6}pt"),
              ("border", lambda s: f"1px solid {PALETTE[(s + 1) % len(PALETTE)]}"),
              ("text-align", lambda s: ("left", "center", "right")[s % 3]),
              ("line-height", lambda s: f"1.{2 + s % 5}")]


def style_sheet(index, name):
    """Rules for a deterministic choice of selectors; the main sheet has them all."""
    count = len(SELECTORS) if index == 0 else 4 + (index * 5) % 14
    lines = [f"/* Kestrune: {name}.css */", ""]
    for k in range(count):
        selector = SELECTORS[(index * 3 + k) % len(SELECTORS)] if index else SELECTORS[k]
        lines.append(f"{selector} {{")
        for p in range(2 + (index + k) % 4):
            prop, value = PROPERTIES[(index + k + p * 2) % len(PROPERTIES)]
            lines.append(f"  {prop}: {value(index * 11 + k + p)};")
        lines += ["}", ""]
    return crlf(lines[:-1])


def style_sheets():
    """The 17 style sheets, asset ids 109 to 125."""
    return [(109 + i, style_sheet(i, name)) for i, name in enumerate(SHEETS)]


# ---------------------------------------------------------------- icons


def icon_files():
    """{file name: .ico bytes}: group 0 is the product's icon, 256 pixels as
    a PNG stream and 16, 32 and 48 as bitmaps; groups 1 to 3 one bitmap each."""
    return {
        "kestrune.ico": ico([(256, png(app_icon(256)))] + [(n, dib(app_icon(n))) for n in (16, 32, 48)]),
        "ok.ico": ico([(16, dib(ok_icon(16)))]),
        "warning.ico": ico([(16, dib(warning_icon(16)))]),
        "document.ico": ico([(32, dib(document_icon(32)))]),
    }


# ---------------------------------------------------------------- output


def write_if_changed(path, data):
    try:
        with open(path, "rb") as f:
            if f.read() == data:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = path + ".tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


EXTENSIONS = {"png": range(1, 101), "html": range(101, 109), "css": range(109, 126)}


def main(argv):
    if len(argv) != 2:
        print("usage: generate_assets.py OUTDIR", file=sys.stderr)
        return 2
    out = argv[1]
    for ident, data in pictures() + documents() + style_sheets():
        extension = next(e for e, ids in EXTENSIONS.items() if ident in ids)
        write_if_changed(os.path.join(out, "assets", f"{ident:03d}.{extension}"), data)
    for name, data in icon_files().items():
        write_if_changed(os.path.join(out, "icons", name), data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
