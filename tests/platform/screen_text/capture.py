#!/usr/bin/python3
"""Makes the pictures of screen text that the recognition test reads.

Each picture is a snip of a real window (a terminal, an editor, a web page in
WebKit, and a page's small grey side note) that shows known sentences in one
of five languages, or an English line over a Chinese one, in the day and the
night look, at 1x and 2x scale, cut from the root window's pixels as a snip
cuts them; two more cut the last line through its middle. The area is
found by showing the window once with the text and once without: what differs
is the text, and the snip takes it with a margin, as a hand would.

Run by hand under a display of its own when the pictures must be made again
(needs xterm, mousepad, WebKitGTK's MiniBrowser, ImageMagick, xdotool, PIL):

  xvfb-run -a -s "-screen 0 1920x1080x24 -dpi 96" /usr/bin/python3 \
      tests/platform/screen_text/capture.py tests/platform/screen_text

It writes the PNGs and pictures.json (file, language, scale, theme, source and
the text a reader sees) into the folder given.
"""

import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageChops

SENTENCES = {
    "en": ["Meeting moved to Thursday at 3 pm in room 204.",
           "Please bring the signed forms and a copy of your ID."],
    "zh-Hans": ["会议改到星期四下午3点，在204会议室。",
                "请带上签好字的表格和身份证复印件。"],
    "zh-Hant": ["會議改到星期四下午3點，在204會議室。",
                "請帶上簽好字的表格和身分證影本。"],
    "ja": ["会議は木曜日の午後3時に204号室へ変更されました。",
           "署名済みの書類と身分証明書のコピーをお持ちください。"],
    "ko": ["회의가 목요일 오후 3시 204호로 옮겨졌습니다.",
           "서명한 서류와 신분증 사본을 가져오세요."],
}

# An English line over a Chinese one, as an English reader meets them.
MIXED = {"en+zh-Hans": [SENTENCES["en"][0], SENTENCES["zh-Hans"][0]]}

# A third line that the snip takes only the upper half of: a reader skips it.
CUT_LINE = {
    "en": "The lift on the east side is out of order until May.",
    "zh-Hans": "东侧的电梯在五月之前停止使用。",
}

HTML_LANG = {"en": "en", "zh-Hans": "zh-CN", "zh-Hant": "zh-TW", "ja": "ja", "ko": "ko", "en+zh-Hans": "zh-CN"}
MONO_CJK = {"en": "DejaVu Sans Mono", "zh-Hans": "Noto Sans Mono CJK SC", "zh-Hant": "Noto Sans Mono CJK TC",
            "ja": "Noto Sans Mono CJK JP", "ko": "Noto Sans Mono CJK KR", "en+zh-Hans": "Noto Sans Mono CJK SC"}
PANGO_LANG = {"en": "en-us", "zh-Hans": "zh-cn", "zh-Hant": "zh-tw", "ja": "ja-jp", "ko": "ko-kr",
              "en+zh-Hans": "zh-cn"}

# Day and night colours of each kind of window.
TERMINAL = {"day": ("#ffffff", "#1e1e1e"), "night": ("#1e1e1e", "#d4d4d4")}
PAGE = {"day": ("#ffffff", "#1f2328"), "night": ("#0d1117", "#e6edf3")}
# The small grey print of a page's side notes and captions.
NOTE = {"day": ("#f6f8fa", "#59636e"), "night": ("#151b23", "#9198a1")}

# The margin a hand leaves around the text, in pixels at 1x: a terminal
# snipped tightly, a page loosely.
MARGIN = {"terminal": (4, 3), "editor": (10, 6), "web": (18, 12), "note": (8, 6)}


def screen():
    png = subprocess.run(["import", "-window", "root", "png:-"], check=True, capture_output=True,
                         timeout=30).stdout
    return Image.open(io.BytesIO(png)).convert("RGB")


def wait_mapped(name, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], capture_output=True,
                               timeout=30)
        if found.returncode == 0 and found.stdout.strip():
            return
        time.sleep(0.2)
    raise RuntimeError(f"no window {name}")


def shown(start, name, settle):
    """The screen while the program that `start` runs shows its window."""
    process = start()
    try:
        wait_mapped(name)
        time.sleep(settle)
        return screen()
    finally:
        process.kill()
        process.wait()
        time.sleep(0.5)


def terminal(work, lines, language, theme, scale):
    background, foreground = TERMINAL[theme]
    script = os.path.join(work, "show.sh")
    with open(script, "w") as f:
        # The cursor off, the lines printed, then nothing more happens.
        f.write("printf '\\033[?25l'\n")
        for line in lines:
            f.write("printf '%s\\n' " + shlex_quote(line) + "\n")
        f.write("exec sleep 600\n")
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8")
    return lambda: subprocess.Popen(
        ["xterm", "-T", "snipterm", "-geometry", "72x6+40+40", "-en", "UTF-8", "-u8",
         "-fa", "DejaVu Sans Mono", "-fd", MONO_CJK[language], "-fs", str(11 * scale), "-bg", background, "-fg", foreground,
         "-xrm", "XTerm*scrollBar: false", "-e", "sh", script], env=env)


def editor(work, lines, language, theme, scale):
    config = os.path.join(work, "config")
    os.makedirs(os.path.join(config, "gtk-3.0"), exist_ok=True)
    with open(os.path.join(config, "gtk-3.0", "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-cursor-blink=false\n")
    path = os.path.join(work, "notes.txt")
    with open(path, "w") as f:
        f.write("\n".join(lines) + ("\n" if lines else ""))
    env = dict(os.environ, XDG_CONFIG_HOME=config, GSETTINGS_BACKEND="memory", GDK_SCALE=str(scale),
               GTK_THEME="Adwaita:dark" if theme == "night" else "Adwaita", PANGO_LANGUAGE=PANGO_LANG[language],
               LANGUAGE="en", LANG="C.UTF-8", NO_AT_BRIDGE="1")
    return lambda: subprocess.Popen(["mousepad", "--disable-server", path], env=env,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def web(work, lines, language, theme, scale, colours=PAGE, size=16):
    background, foreground = colours[theme]
    path = os.path.join(work, "page.html")
    body = "<br>".join(html_escape(line) for line in lines)
    with open(path, "w") as f:
        f.write(f'<!doctype html><html lang="{HTML_LANG[language]}"><meta charset="utf-8"><title>notes</title>'
                f"<style>body{{margin:40px;font:{size}px/1.5 sans-serif;background:{background};"
                f"color:{foreground}}}</style><p>{body}</p>")
    env = dict(os.environ, GDK_SCALE=str(scale), NO_AT_BRIDGE="1")
    return lambda: subprocess.Popen(
        ["/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser", "file://" + path], env=env,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def note(work, lines, language, theme, scale):
    return web(work, lines, language, theme, scale, NOTE, 13)


SOURCES = {"terminal": (terminal, "snipterm", 1.5), "editor": (editor, "notes.txt", 2.0),
           "web": (web, "notes", 4.0), "note": (note, "notes", 4.0)}


def shlex_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def html_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def ink_rows(mask):
    """The rows of the difference that hold ink, as (top, bottom) runs."""
    width, height = mask.size
    data = mask.load()
    runs, start = [], None
    for y in range(height):
        inked = any(data[x, y] for x in range(width))
        if inked and start is None:
            start = y
        elif not inked and start is not None:
            runs.append((start, y))
            start = None
    if start is not None:
        runs.append((start, height))
    return runs


def snip(source, language, theme, scale, lines, cut=None):
    make, name, settle = SOURCES[source]
    work = tempfile.mkdtemp()
    try:
        blank = shown(make(work, [], language, theme, scale), name, settle)
        full = shown(make(work, lines + ([cut] if cut else []), language, theme, scale), name, settle)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    mask = ImageChops.difference(full, blank).convert("L").point(lambda v: 255 if v > 24 else 0)
    box = mask.getbbox()
    if not box:
        raise RuntimeError(f"no text seen for {source} {language} {theme} {scale}")
    left, top, right, bottom = box
    dx, dy = (m * scale for m in MARGIN[source])
    if cut:
        # Up to the middle of the last line of ink.
        rows = ink_rows(mask.crop((left, top, right, bottom)))
        last_top, last_bottom = rows[-1]
        bottom = top + last_top + (last_bottom - last_top) // 2
        dy_bottom = 0
    else:
        dy_bottom = dy
    area = (max(0, left - dx), max(0, top - dy), min(full.width, right + dx), min(full.height, bottom + dy_bottom))
    return full.crop(area)


def save(picture, path):
    """As a palette PNG when the snip has few colours, which keeps every pixel."""
    colours = picture.getcolors(256)
    if colours:
        small = picture.quantize(colors=len(colours), method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
        if list(small.convert("RGB").getdata()) == list(picture.getdata()):
            picture = small
    picture.save(path, optimize=True)


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    pictures = []
    plan = []
    for language, lines in SENTENCES.items():
        for scale in (1, 2):
            for theme in ("day", "night"):
                plan.append(("terminal", language, theme, scale, lines, None))
                plan.append(("editor", language, theme, scale, lines[:1], None))
                plan.append(("web", language, theme, scale, lines, None))
                if scale == 1:
                    plan.append(("note", language, theme, scale, lines[:1], None))
    for language, lines in MIXED.items():
        for theme in ("day", "night"):
            plan.append(("web", language, theme, 1, lines, None))
            plan.append(("editor", language, theme, 1, lines, None))
    for language, line in CUT_LINE.items():
        plan.append(("web", language, "day", 1, SENTENCES[language], line))
    for source, language, theme, scale, lines, cut in plan:
        file = f"{language}-{source}-{theme}-{scale}x{'-cut' if cut else ''}.png"
        # A picture made before stays: a run cut short goes on where it ended.
        if not os.path.exists(os.path.join(out, file)):
            picture = snip(source, language, theme, scale, lines, cut)
            save(picture, os.path.join(out, file))
            print(file, picture.size, flush=True)
        pictures.append({"file": file, "language": language, "scale": scale, "theme": theme, "source": source,
                         "text": "\n".join(lines)})
    with open(os.path.join(out, "pictures.json"), "w") as f:
        json.dump(pictures, f, ensure_ascii=False, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
