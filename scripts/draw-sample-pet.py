#!/usr/bin/python3
"""Draws the sample pet motu, a small orange-and-white kitten, and writes its files.

usage: /usr/bin/python3 scripts/draw-sample-pet.py   (run from anywhere; rewrites all outputs)
  assets/sample-pet/spritesheet.webp                 the base look, 1536 x 2288, 11 rows
  assets/sample-pet/outfits/moon-pajamas.webp        the same rows in moon pajamas
  assets/sample-pet/outfits/moon-pajamas-sleep.png   16 cells of the pajama kitten asleep
  assets/sample-pet/sleep-default.png                16 cells of the kitten asleep in its own fur,
                                                     the pages' strip for pets without one
  assets/sample-pet/pet.json                         the pet's record

Needs Debian's Python 3 with Pillow (python3-pil). The output is the same,
byte for byte, on every run: no randomness, no time stamps, no fonts.

Every cell is drawn at 4x and reduced with a box filter, which gives smooth
edges. Each body part is a filled shape with a warm dark outline, clipped
markings and a soft shadow along its lower right edge. The feet stand on one
ground line in every cell, so the pet does not hop between frames.

Rows of a sheet (from the top; columns from the left):
  0 idle, 6       breathing, one slow blink, a tail flick
  1 run right, 8  leaning into a run, legs and arms in turn, dust behind
  2 run left, 8   the same, mirrored
  3 wave, 4       one paw waving beside the head
  4 jump, 5       crouch, take-off, top, fall, landing
  5 down, 8       startled, ears fall, a tear, a sigh
  6 wait, 6       head tilting, foot tapping, three dots
  7 focus, 6      typing on a little laptop
  8 look around, 6  peering left and right through a magnifying glass
  9-10 gaze, 16   eyes and head turned toward 16 directions, clockwise from up
"""
import json
import math
import os
from dataclasses import dataclass, field

from PIL import Image, ImageChops, ImageDraw, ImageFilter

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
OUT = os.path.join(ROOT, "assets", "sample-pet")

S = 4  # supersampling factor
CW, CH = 192, 208
COLUMNS, ROWS = 8, 11
USED = [6, 8, 8, 4, 5, 8, 6, 6, 6, 8, 8]  # drawn cells of each row
GROUND = 198.0  # the line the feet stand on

# Palette.
ORANGE = (246, 162, 82)
STRIPE = (214, 114, 48)
WHITE = (255, 249, 242)
INK = (118, 62, 34)
PINK = (244, 146, 150)
EAR_PINK = (250, 186, 178)
EYE = (50, 34, 30)
EYE_RING = (112, 70, 44)
MOUTH = (150, 62, 62)
TONGUE = (240, 132, 136)
NAVY = (72, 90, 154)
NAVY_INK = (34, 40, 82)
NAVY_LIGHT = (150, 170, 222)
MOON = (255, 216, 96)
MOON_INK = (196, 146, 40)
TEAR = (130, 196, 245)
METAL = (214, 220, 230)
METAL_INK = (86, 92, 110)
WOOD = (170, 104, 58)

OUTLINE = 1.5  # visible outline, in cell pixels


# ---- geometry ----

def rot(p, deg, c=(0.0, 0.0)):
    a = math.radians(deg)
    x, y = p[0] - c[0], p[1] - c[1]
    return (c[0] + x * math.cos(a) - y * math.sin(a), c[1] + x * math.sin(a) + y * math.cos(a))


def ellipse_pts(cx, cy, rx, ry, deg=0.0, n=72):
    pts = [(cx + rx * math.cos(2 * math.pi * i / n), cy + ry * math.sin(2 * math.pi * i / n)) for i in range(n)]
    return [rot(p, deg, (cx, cy)) for p in pts] if deg else pts


def egg_pts(cx, cy, rx, ry, bulge=0.12, n=72):
    """An ellipse that is wider at the bottom than at the top."""
    pts = []
    for i in range(n):
        t = 2 * math.pi * i / n
        s = math.sin(t)
        pts.append((cx + rx * (1 + bulge * s) * math.cos(t), cy + ry * s))
    return pts


def chaikin(pts, rounds=3, closed=True):
    for _ in range(rounds):
        out = []
        n = len(pts)
        last = n if closed else n - 1
        if not closed:
            out.append(pts[0])
        for i in range(last):
            a, b = pts[i], pts[(i + 1) % n]
            out.append((0.75 * a[0] + 0.25 * b[0], 0.75 * a[1] + 0.25 * b[1]))
            out.append((0.25 * a[0] + 0.75 * b[0], 0.25 * a[1] + 0.75 * b[1]))
        if not closed:
            out.append(pts[-1])
        pts = out
    return pts


def bezier(p0, p1, p2, p3, n=24):
    pts = []
    for i in range(n + 1):
        t = i / n
        u = 1 - t
        pts.append((u ** 3 * p0[0] + 3 * u * u * t * p1[0] + 3 * u * t * t * p2[0] + t ** 3 * p3[0],
                    u ** 3 * p0[1] + 3 * u * u * t * p1[1] + 3 * u * t * t * p2[1] + t ** 3 * p3[1]))
    return pts


def lune_pts(cx, cy, r, deg, inner=0.35, n=20):
    """A crescent moon: a half disc hollowed by a half ellipse."""
    pts = [(r * math.sin(math.pi * i / n), -r * math.cos(math.pi * i / n)) for i in range(n + 1)]
    pts += [(inner * r * math.sin(math.pi * i / n), -r * math.cos(math.pi * i / n)) for i in range(n, -1, -1)]
    return [rot((cx + x, cy + y), deg, (cx, cy)) for x, y in pts]


def star_pts(cx, cy, r, n=4, inner=0.38, deg=0.0):
    pts = []
    for i in range(2 * n):
        rr = r if i % 2 == 0 else r * inner
        a = math.radians(deg) + math.pi * i / n
        pts.append((cx + rr * math.sin(a), cy - rr * math.cos(a)))
    return pts


def drop_pts(cx, cy, r):
    """A tear drop with its point upwards, centred on its round part."""
    pts = [(cx + r * math.cos(math.radians(a)), cy + r * math.sin(math.radians(a))) for a in range(-30, 211, 10)]
    pts.append((cx, cy - 2.4 * r))
    return pts


# ---- shapes ----

class Poly:
    """A closed polygon in cell coordinates."""

    def __init__(self, pts):
        self.pts = pts

    def bbox(self):
        xs = [p[0] for p in self.pts]
        ys = [p[1] for p in self.pts]
        return min(xs), min(ys), max(xs), max(ys)

    def draw(self, d, ox, oy, grow, colour):
        pts = [((x - ox) * S, (y - oy) * S) for x, y in self.pts]
        if grow > 0:
            w = max(1, int(round(2 * grow * S)))
            d.line(pts + [pts[0]], fill=colour, width=w, joint="curve")
            r = grow * S
            for x, y in pts[:: max(1, len(pts) // 24)]:
                d.ellipse((x - r, y - r, x + r, y + r), fill=colour)
        d.polygon(pts, fill=colour)


class Stroke:
    """A round-ended line of varying width: discs stamped along a path."""

    def __init__(self, path, widths):
        self.path = resample(path, 0.6)
        n = len(self.path)
        w0, w1 = widths
        self.radii = [w0 + (w1 - w0) * i / max(1, n - 1) for i in range(n)]

    def bbox(self):
        r = max(self.radii)
        xs = [p[0] for p in self.path]
        ys = [p[1] for p in self.path]
        return min(xs) - r, min(ys) - r, max(xs) + r, max(ys) + r

    def draw(self, d, ox, oy, grow, colour):
        for (x, y), r in zip(self.path, self.radii):
            x, y, r = (x - ox) * S, (y - oy) * S, (r + grow) * S
            d.ellipse((x - r, y - r, x + r, y + r), fill=colour)


def resample(path, step):
    out = [path[0]]
    for a, b in zip(path, path[1:]):
        length = math.hypot(b[0] - a[0], b[1] - a[1])
        k = max(1, int(length / step))
        for i in range(1, k + 1):
            out.append((a[0] + (b[0] - a[0]) * i / k, a[1] + (b[1] - a[1]) * i / k))
    return out


# ---- the cell canvas ----

class Cell:
    def __init__(self):
        self.img = Image.new("RGBA", (CW * S, CH * S), (0, 0, 0, 0))

    def part(self, shape, fill, ink=INK, outline=OUTLINE, decor=(), shade=0.5, light=0.22):
        """One body part: outline, fill, markings clipped to the fill, soft shading."""
        x0, y0, x1, y1 = shape.bbox()
        m = outline + 2
        ox, oy = math.floor(x0 - m), math.floor(y0 - m)
        w, h = int(math.ceil((x1 + m - ox) * S)), int(math.ceil((y1 + m - oy) * S))
        layer = Image.new("RGBA", (w, h), (0, 0, 0, 0))
        if outline > 0:
            shape.draw(ImageDraw.Draw(layer), ox, oy, outline, ink + (255,))
        mask = Image.new("L", (w, h), 0)
        shape.draw(ImageDraw.Draw(mask), ox, oy, 0, 255)
        inner = Image.new("RGBA", (w, h), fill + (255,))
        if decor:
            dd = ImageDraw.Draw(inner)
            for item in decor:
                dshape, colour = item[0], item[1]
                dshape.draw(dd, ox, oy, 0, colour + (255,))
        if shade or light:
            size = max(x1 - x0, y1 - y0)
            inner = shaded(inner, mask, size, shade, light)
        layer.paste(inner, (0, 0), mask)
        self.img.alpha_composite(layer, (int(ox * S), int(oy * S)))

    def flat(self, shape, colour, alpha=255):
        """A plain shape without outline; alpha below 255 makes it see-through."""
        x0, y0, x1, y1 = shape.bbox()
        ox, oy = math.floor(x0 - 2), math.floor(y0 - 2)
        w, h = int(math.ceil((x1 + 2 - ox) * S)), int(math.ceil((y1 + 2 - oy) * S))
        layer = Image.new("RGBA", (w, h), (0, 0, 0, 0))
        shape.draw(ImageDraw.Draw(layer), ox, oy, 0, colour + (alpha,))
        self.img.alpha_composite(layer, (int(ox * S), int(oy * S)))

    def line(self, path, width, colour, alpha=255):
        self.flat(Stroke(path, (width / 2, width / 2)), colour, alpha)

    def reduced(self):
        return self.img.resize((CW, CH), Image.BOX)


def shaded(inner, mask, size, shade, light):
    """Darkens the part along its lower right rim and lights its upper left one."""
    w, h = mask.size
    out = inner
    if shade:
        u = max(2, int(size * 0.16 * S))
        moved = Image.new("L", (w, h), 0)
        moved.paste(mask, (-u // 2, -u))
        rim = ImageChops.subtract(mask, moved).filter(ImageFilter.GaussianBlur(u * 0.45))
        rim = ImageChops.multiply(rim, mask).point(lambda v: int(v * shade))
        dark = ImageChops.multiply(out.convert("RGB"), Image.new("RGB", (w, h), (214, 176, 170))).convert("RGBA")
        out = Image.composite(dark, out, rim)
    if light:
        u = max(2, int(size * 0.12 * S))
        moved = Image.new("L", (w, h), 0)
        moved.paste(mask, (u // 2, u))
        rim = ImageChops.subtract(mask, moved).filter(ImageFilter.GaussianBlur(u * 0.5))
        rim = ImageChops.multiply(rim, mask).point(lambda v: int(v * light))
        bright = ImageChops.screen(out.convert("RGB"), Image.new("RGB", (w, h), (255, 240, 220))).convert("RGBA")
        out = Image.composite(bright, out, rim)
    return out


# ---- the pose of one cell ----

@dataclass
class Pose:
    x: float = 0.0  # whole pet, cell pixels
    y: float = 0.0  # negative: in the air
    lean: float = 0.0  # degrees, positive leans right
    squash: float = 1.0  # body height factor; width follows inversely
    head_dx: float = 0.0
    head_dy: float = 0.0
    head_rot: float = 0.0
    look: tuple = (0.0, 0.0)  # head turn and eyes, -1..1 each way
    eyes: str = "open"  # open, half, closed, happy, wide, sad, focus
    mouth: str = "smile"  # smile, open, o, frown, flat
    brows: bool = False  # worried brows
    blush: float = 0.45
    ears: tuple = (0.0, 0.0)  # droop of the left and right ear, 0..1
    ear_perk: float = 0.0
    arm_l: tuple = (12.0, 24.0)  # angle from straight down (outwards positive), length
    arm_r: tuple = (12.0, 24.0)
    foot_l: tuple = (0.0, 0.0)  # offset of each foot; negative y lifts it
    foot_r: tuple = (0.0, 0.0)
    tail: float = 0.0  # sway in degrees
    tail_side: int = 1  # 1: the tail rises on the right, -1: on the left
    tail_curl: float = 1.0
    props: dict = field(default_factory=dict)


@dataclass
class Look:
    pajamas: bool = False


BODY_C = (96.0, 163.0)
BODY_RX, BODY_RY = 29.0, 27.0
HEAD_R = (51.0, 43.0)


def draw_pet(cell, pose, look):
    """The standing kitten, back to front: tail, legs, body, head, props, arms, effects."""
    sq = pose.squash
    brx, bry = BODY_RX / math.sqrt(sq), BODY_RY * sq
    bottom = GROUND - 6.5
    pivot = (96.0 + pose.x, GROUND + pose.y)

    def up(p):
        """Body-relative point to cell point: lean about the feet, then lift."""
        q = (96.0 + pose.x + p[0], bottom - bry + pose.y + p[1])
        return rot(q, pose.lean, pivot)

    head_c = up((pose.head_dx, -bry - 33 + pose.head_dy))
    head_rot = pose.head_rot + pose.lean

    props = pose.props
    if "dust" in props:
        draw_dust(cell, props["dust"], pose)
    draw_tail(cell, up, brx, bry, pose)
    for side, foot in ((-1, pose.foot_l), (1, pose.foot_r)):
        hip = up((side * 12, bry * 0.55))
        fc = (96.0 + pose.x + side * 12.5 + foot[0], GROUND - 6.0 + pose.y + foot[1])
        cell.part(Stroke([hip, fc], (7.5, 7.5)), ORANGE, shade=0.35, light=0)
        cell.part(Poly(ellipse_pts(fc[0], fc[1], 11, 6.5)), WHITE, shade=0.4, light=0)
    draw_body(cell, up, brx, bry, look)

    draw_head(cell, head_c, head_rot, pose, look)
    if "laptop" in props:
        draw_laptop(cell, up, bry)
    glass = props.get("glass")
    holder = 0 if glass is None else (-1 if glass[0] < 96 else 1)
    for side, arm in ((-1, pose.arm_l), (1, pose.arm_r)):
        if side == holder:
            draw_glass(cell, up, side, glass, look)
        else:
            draw_arm(cell, up, side, arm, look)
    draw_extras(cell, pose, head_c, head_rot)


def draw_tail(cell, up, brx, bry, pose):
    base = (brx * 0.55, bry * 0.55)
    sway = pose.tail
    c = pose.tail_curl
    p0 = base
    p1 = (base[0] + 22, base[1] + 6)
    p2 = (base[0] + 34, base[1] - 18)
    p3 = (base[0] + 28, base[1] - 36)
    path = bezier(p0, p1, p2, p3, 30)
    # The curl at the tip, turning back towards the body.
    cx, cy = p3[0] - 6.5 * c, p3[1] + 1
    for i in range(1, 13):
        a = math.radians(-10 - 230 * c * i / 12)
        r = 6.5 * c * (1 - 0.35 * i / 12)
        path.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    path = [rot(p, sway, base) for p in path]
    path = [up((pose.tail_side * x, y)) for x, y in path]
    stroke = Stroke(path, (6.5, 4.2))
    stripes = []
    for k in (0.32, 0.5, 0.66, 0.82):
        i = int(k * (len(stroke.path) - 1))
        (ax, ay), (bx, by) = stroke.path[i - 1], stroke.path[i + 1]
        nx, ny = -(by - ay), bx - ax
        ln = math.hypot(nx, ny) or 1
        nx, ny = nx / ln * 9, ny / ln * 9
        x, y = stroke.path[i]
        stripes.append((Stroke([(x - nx, y - ny), (x + nx, y + ny)], (1.5, 1.5)), STRIPE))
    cell.part(stroke, ORANGE, decor=stripes, shade=0.35, light=0.15)


def draw_body(cell, up, brx, bry, look):
    pts = [up(p) for p in egg_pts(0, 0, brx, bry)]
    if look.pajamas:
        decor = [(Poly([up(p) for p in egg_pts(0, bry * 0.92, brx * 0.95, 3.2, 0)]), NAVY_LIGHT)]
        for dx, dy, deg in ((-14, -8, -20), (13, -4, 25), (-9, 12, 10), (15, 15, -15), (-21, 8, 35), (6, -16, 0)):
            decor.append((Poly([up(p) for p in lune_pts(dx * brx / BODY_RX, dy * bry / BODY_RY, 4.0, deg)]), MOON))
        for dx, dy in ((8, 5), (-17, 0), (22, 5), (-4, 22), (9, 24)):
            decor.append((Poly([up(p) for p in star_pts(dx * brx / BODY_RX, dy * bry / BODY_RY, 1.8)]), MOON))
        cell.part(Poly(pts), NAVY, ink=NAVY_INK, decor=decor, shade=0.55, light=0.3)
        for dy in (-0.2, 0.25):
            b = up((0, dy * bry))
            cell.part(Poly(ellipse_pts(b[0], b[1], 2.1, 2.1, 0, 20)), (236, 240, 252), ink=NAVY_INK, outline=0.8,
                      shade=0, light=0)
        return
    belly = Poly([up(p) for p in egg_pts(0, bry * 0.18, brx * 0.62, bry * 0.9, 0.05)])
    decor = [(belly, WHITE)]
    for side in (-1, 1):
        for dy, ln in ((-0.45, 10), (-0.05, 11), (0.35, 8)):
            y = dy * bry
            x = side * brx * math.sqrt(max(0.0, 1 - dy * dy)) * 1.05
            path = [up((x, y)), up((x - side * ln, y + 2))]
            decor.append((Stroke(path, (2.6, 0.8)), STRIPE))
    cell.part(Poly(pts), ORANGE, decor=decor)


def draw_arm(cell, up, side, arm, look):
    angle, length = arm
    shoulder = up((side * (BODY_RX - 6), -BODY_RY * 0.45))
    a = math.radians(angle)
    paw = (shoulder[0] + side * math.sin(a) * length, shoulder[1] + math.cos(a) * length)
    draw_sleeve(cell, shoulder, paw, look)


def head_pt(head_c, head_rot, p):
    return rot((head_c[0] + p[0], head_c[1] + p[1]), head_rot, head_c)


def draw_head(cell, head_c, head_rot, pose, look):
    H = lambda p: head_pt(head_c, head_rot, p)
    rx, ry = HEAD_R
    lx, ly = pose.look
    fx, fy = lx * 10.0, ly * 7.0  # the face turns with the look
    # Ears first, so the head's outline covers their base.
    for side, droop in ((-1, pose.ears[0]), (1, pose.ears[1])):
        base = [(side * 51, -8), (side * 45, -64 - pose.ear_perk), (side * 8, -40)]
        mid = (side * 31, -26)
        ang = side * droop * 62
        shift = -lx * 3.0
        outer = chaikin(base, 4)
        inner = chaikin([(side * 44, -18), (side * 41, -56 - pose.ear_perk), (side * 18, -36)], 4)
        outer = [H(rot((x + shift, y), ang, mid)) for x, y in outer]
        inner = [H(rot((x + shift, y), ang, mid)) for x, y in inner]
        cell.part(Poly(outer), ORANGE, decor=[(Poly(inner), EAR_PINK)], shade=0.3, light=0.15)

    decor = []
    # White muzzle, chin and blaze.
    for side in (-1, 1):
        decor.append((Poly([H(p) for p in ellipse_pts(fx + side * 11, 21 + fy, 15, 11.5)]), WHITE))
    decor.append((Poly([H(p) for p in ellipse_pts(fx * 0.8, 34 + fy, 22, 12)]), WHITE))
    blaze = chaikin([(fx * 0.7 - 3, -12 + fy), (fx * 0.7 + 3, -12 + fy), (fx + 10, 14 + fy), (fx - 10, 14 + fy)], 2)
    decor.append((Poly([H(p) for p in blaze]), WHITE))
    # Tabby stripes on the forehead and cheeks.
    sx = fx * 0.5
    for x0, ln, w in ((0, 17, 3.4), (-12, 13, 2.8), (12, 13, 2.8)):
        path = [H((sx + x0 * 1.0, -rx)), H((sx + x0 * 0.85, -ry + ln))]
        decor.append((Stroke(path, (w, 0.9)), STRIPE))
    for side in (-1, 1):
        for dy, ln in ((0, 12), (9, 10)):
            x = side * rx * math.sqrt(max(0.0, 1 - (dy / ry) ** 2))
            decor.append((Stroke([H((x + side * 2, dy)), H((x - side * ln + fx * 0.4, dy + 2))], (2.5, 0.7)), STRIPE))
    cell.part(Poly([H(p) for p in ellipse_pts(0, 0, rx, ry)]), ORANGE, decor=decor, shade=0.45, light=0.22)

    if look.pajamas:
        draw_cap(cell, H, pose)
    draw_face(cell, H, pose, fx, fy)


def draw_cap(cell, H, pose):
    """A floppy night cap on the crown, its tip hanging to the right."""
    rx, ry = HEAD_R
    s = -pose.look[0] * 2.0
    flop = pose.props.get("cap", 0.0)

    def rim(t, k):
        a = math.radians(t)
        return (s + rx * k * math.cos(a), ry * k * math.sin(a) - 2)

    tip = (58 + s + flop * 0.6, -24 + flop)
    cone = [rim(236, 1.04), (-22 + s, -62), (6 + s, -74), (38 + s, -64), tip, (44 + s, -42), rim(304, 1.04)]
    cone = chaikin(cone, 3)
    moon = Poly([H(p) for p in lune_pts(4 + s, -60, 5.5, -25)])
    dot1 = Poly([H(p) for p in star_pts(-12 + s, -52, 2.6)])
    dot2 = Poly([H(p) for p in star_pts(28 + s, -60, 2.2)])
    cell.part(Poly([H(p) for p in cone]), NAVY, ink=NAVY_INK, decor=[(moon, MOON), (dot1, MOON), (dot2, MOON)],
              shade=0.5, light=0.3)
    band = [rim(232 + i * 2.5, 1.07) for i in range(31)] + [rim(307 - i * 2.5, 0.87) for i in range(31)]
    band = chaikin(band, 2)
    cell.part(Poly([H(p) for p in band]), (244, 244, 252), ink=NAVY_INK, outline=1.2, shade=0.4, light=0)
    pc = H(tip)
    cell.part(Poly(ellipse_pts(pc[0], pc[1], 6.5, 6.5)), MOON, ink=MOON_INK, outline=1.2, shade=0.35, light=0.2)


def draw_face(cell, H, pose, fx, fy):
    lx, ly = pose.look
    ex, ey = fx + lx * 2.0, fy + ly * 1.8
    for side in (-1, 1):
        c = (side * 20 + ex, 4 + ey)
        draw_eye(cell, H, c, side, pose.eyes)
        if pose.brows or pose.eyes == "sad":
            cell.line([H((c[0] + side * 8, c[1] - 13.5)), H((c[0] - side * 4, c[1] - 18.5))], 2.4, INK)
    if pose.blush:
        for side in (-1, 1):
            b = H((side * 31 + fx, 18 + fy))
            cell.flat(Poly(ellipse_pts(b[0], b[1], 7.5, 4.2, 0)), (244, 120, 120), int(255 * pose.blush))
    # Nose.
    nose = chaikin([(-4.6 + fx, 14 + fy), (4.6 + fx, 14 + fy), (0 + fx, 18.6 + fy)], 2)
    cell.part(Poly([H(p) for p in nose]), PINK, outline=0.9, shade=0, light=0)
    mx, my = fx, 19 + fy
    if pose.mouth in ("smile", "blep"):
        if pose.mouth == "blep":
            t = H((mx + 1.2, my + 5.2))
            cell.part(Poly(ellipse_pts(t[0], t[1], 2.4, 2.9)), TONGUE, ink=MOUTH, outline=0.8, shade=0, light=0)
        for side in (-1, 1):
            arc = [(mx + side * (3.6 - 3.6 * math.cos(math.pi * i / 10)), my + 0.8 + 3.0 * math.sin(math.pi * i / 10))
                   for i in range(11)]
            cell.line([H((mx, my - 0.5))] + [H(p) for p in arc], 1.7, INK)
    elif pose.mouth == "open":
        shape = [(mx - 6.5, my + 1)] + [(mx + 6.5 * math.cos(math.pi * i / 12), my + 1 + 8 * math.sin(math.pi * i / 12))
                                        for i in range(13)]
        tongue = [H(p) for p in ellipse_pts(mx, my + 7.5, 4.2, 3.2)]
        cell.part(Poly([H(p) for p in shape]), MOUTH, outline=1.0, decor=[(Poly(tongue), TONGUE)], shade=0, light=0)
    elif pose.mouth == "o":
        o = H((mx, my + 4.5))
        cell.part(Poly(ellipse_pts(o[0], o[1], 3.2, 3.8)), MOUTH, outline=1.0, shade=0, light=0)
    elif pose.mouth == "frown":
        arc = [(mx - 5 + i, my + 5.5 - 2.6 * math.sin(math.pi * i / 10)) for i in range(11)]
        cell.line([H(p) for p in arc], 1.7, INK)
    elif pose.mouth == "flat":
        cell.line([H((mx - 3.5, my + 3.5)), H((mx + 3.5, my + 3.5))], 1.7, INK)
    # Whiskers.
    for side in (-1, 1):
        for dy, dy2 in ((15, 10), (20, 22)):
            cell.line([H((side * 36 + fx, dy + fy)), H((side * 58 + fx * 0.6, dy2 + fy))], 1.1, INK, 150)


def draw_eye(cell, H, c, side, state):
    cx, cy = c
    rx, ry = 9.0, 11.0
    if state in ("closed", "happy"):
        sign = 1 if state == "closed" else -1  # closed curves down, happy curves up
        arc = [(cx - rx + 2 * rx * i / 12, cy + 2 + sign * 4.5 * math.sin(math.pi * i / 12)) for i in range(13)]
        cell.line([H(p) for p in arc], 2.6, EYE)
        return
    if state == "wide":
        rx, ry = 9.8, 12.2
    top = {"half": cy - 1.5, "focus": cy - 6.0, "sad": cy - 7.5}.get(state)
    pts = ellipse_pts(cx, cy, rx, ry)
    if top is not None:
        if state == "sad":
            # The lid slants down towards the outer corner.
            pts = [(x, max(y, top + (x - cx) * side * 0.35)) for x, y in pts]
        else:
            pts = [(x, max(y, top)) for x, y in pts]
    ring = [H(p) for p in ellipse_pts(cx, cy + ry * 0.55, rx * 0.75, ry * 0.45)]
    cell.part(Poly([H(p) for p in pts]), EYE, ink=EYE, outline=0.6, decor=[(Poly(ring), EYE_RING)], shade=0, light=0)
    if top is not None:
        lid = [p for p in pts if abs(p[1] - (top + ((p[0] - cx) * side * 0.35 if state == "sad" else 0))) < 0.01]
        lid.sort()
        if len(lid) >= 2:
            cell.line([H(lid[0]), H(lid[-1])], 2.2, EYE)
    # Shine: a big spot up right and a small one low left.
    hy = max(cy - 4.5, (top or -1e9) + 3.2)
    big = H((cx + 3.0, hy))
    small = H((cx - 3.4, cy + 4.6))
    cell.flat(Poly(ellipse_pts(big[0], big[1], 3.4, 3.4)), (255, 255, 255))
    cell.flat(Poly(ellipse_pts(small[0], small[1], 1.6, 1.6)), (255, 255, 255), 230)


# ---- props ----

def draw_laptop(cell, up, bry):
    """A little laptop on the floor, seen from behind its lid."""
    x0, x1 = -29, 29
    top, bottom = -bry * 0.08, bry * 0.86
    lid = [up(p) for p in chaikin([(x0, top), (x1, top), (x1 + 1, bottom), (x0 - 1, bottom)], 2)]
    logo = up((0, (top + bottom) / 2 + 1))
    paw = (150, 160, 182)
    decor = [(Poly(ellipse_pts(logo[0], logo[1] + 1.8, 4.4, 3.6)), paw)]
    for dx, dy in ((-5.0, -3.2), (-1.8, -5.8), (1.8, -5.8), (5.0, -3.2)):
        decor.append((Poly(ellipse_pts(logo[0] + dx, logo[1] + dy, 1.6, 1.8)), paw))
    cell.part(Poly(lid), (212, 218, 230), ink=METAL_INK, decor=decor, shade=0.45, light=0.3)
    base = [up(p) for p in chaikin([(x0 - 7, bottom - 1.5), (x1 + 7, bottom - 1.5), (x1 + 5, bottom + 4.5),
                                    (x0 - 5, bottom + 4.5)], 1)]
    cell.part(Poly(base), (178, 186, 202), ink=METAL_INK, shade=0.3, light=0)
    # The screen's glow over the top edge of the lid.
    glow = up((0, top - 1.5))
    cell.flat(Poly(ellipse_pts(glow[0], glow[1], 22, 2.6)), (206, 236, 255), 110)


def draw_glass(cell, up, side, lens, look):
    """The paw on `side` holds a magnifying glass with its lens at `lens` (cell coordinates)."""
    lx, ly = lens
    r = 14.0
    shoulder = up((side * (BODY_RX - 6), -BODY_RY * 0.45))
    paw = (lx + side * 6, ly + r + 12)
    cell.part(Stroke([(lx + side * 3, ly + r), (paw[0] + side * 3, paw[1] + 10)], (2.6, 3.0)), WOOD, shade=0.3, light=0)
    draw_sleeve(cell, shoulder, paw, look)
    # What lies under the lens, drawn larger.
    k = 1.3
    box = tuple(int(round(v * S)) for v in (lx - r / k, ly - r / k, lx + r / k, ly + r / k))
    big = cell.img.crop(box).resize((int(2 * r * S),) * 2, Image.BICUBIC)
    mask = Image.new("L", big.size, 0)
    ImageDraw.Draw(mask).ellipse((0, 0, big.size[0] - 1, big.size[1] - 1), fill=255)
    glass = Image.new("RGBA", big.size, (214, 238, 252, 70))
    glass.alpha_composite(big)
    glass.alpha_composite(Image.new("RGBA", big.size, (214, 238, 252, 60)))
    layer = Image.new("RGBA", big.size, (0, 0, 0, 0))
    layer.paste(glass, (0, 0), mask)
    cell.img.alpha_composite(layer, (int(round((lx - r) * S)), int(round((ly - r) * S))))
    ring = Stroke(ellipse_pts(lx, ly, r, r, 0, 48) + [(lx + r, ly)], (2.3, 2.3))
    cell.part(ring, METAL, ink=METAL_INK, outline=1.0, shade=0.2, light=0)
    cell.line([(lx - 7, ly - 5), (lx - 3, ly - 9)], 2.2, (255, 255, 255), 230)


def draw_sleeve(cell, shoulder, paw, look):
    """An arm from shoulder to paw, in fur or in a pajama sleeve."""
    if look.pajamas:
        k = 0.78
        cuff = (shoulder[0] + (paw[0] - shoulder[0]) * k, shoulder[1] + (paw[1] - shoulder[1]) * k)
        cell.part(Stroke([shoulder, cuff], (8.0, 7.2)), NAVY, ink=NAVY_INK, shade=0.4, light=0.2)
        angle = math.degrees(math.atan2(paw[1] - shoulder[1], paw[0] - shoulder[0])) + 90
        cell.part(Poly(ellipse_pts(cuff[0], cuff[1], 7.0, 3.6, angle)), NAVY_LIGHT, ink=NAVY_INK, outline=1.0,
                  shade=0, light=0)
    else:
        cell.part(Stroke([shoulder, paw], (7.5, 7.0)), ORANGE, shade=0.4, light=0.2)
    cell.part(Poly(ellipse_pts(paw[0], paw[1], 8.2, 7.6)), WHITE, shade=0.35, light=0)


def draw_dust(cell, phase, pose):
    """Puffs kicked up behind a running pet (it runs to the right)."""
    for i, (dx, r) in enumerate(((-34, 6.5), (-46, 4.5), (-55, 3.0))):
        k = (phase + i * 0.34) % 1.0
        x = 96 + pose.x + dx - k * 10
        y = GROUND - 5 - k * 7
        if k < 0.95:  # a puff that has drifted off is gone
            cell.part(Poly(ellipse_pts(x, y, r * (0.7 + k * 0.6), r * (0.6 + k * 0.5))), (236, 226, 214),
                      ink=(186, 168, 150), outline=1.0, shade=0, light=0)


def draw_extras(cell, pose, head_c, head_rot):
    """Tears, waiting dots, sparkles and a sigh, over everything else."""
    props = pose.props
    H = lambda p: head_pt(head_c, head_rot, p)
    if "tear" in props:
        for side, k in props["tear"]:
            x, y = H((side * 22 + pose.look[0] * 9, 16 + k * 22))
            cell.part(Poly(drop_pts(x, y, 3.2 + min(k, 0.4) * 2)), TEAR, ink=(74, 130, 186), outline=1.0, shade=0.2, light=0.3)
    if "dots" in props:
        for i in range(props["dots"]):
            x, y = head_c[0] + 40 + i * 13, head_c[1] - 58 - i * 3
            cell.part(Poly(ellipse_pts(x, y, 4.6, 4.6)), (255, 255, 255), ink=INK, outline=1.2, shade=0.3, light=0)
    if "sparkle" in props:
        for x, y, r in props["sparkle"]:
            cell.part(Poly(star_pts(x, y, r)), MOON, ink=MOON_INK, outline=1.0, shade=0, light=0)
    if "sigh" in props:
        x, y = H((28, 30))
        k = props["sigh"]
        for dx, dy, r in ((6, 2, 4.5), (14, -2, 5.5), (22, 3, 4.0)):
            cell.part(Poly(ellipse_pts(x + dx + k * 4, y + dy, r, r * 0.85)), (246, 246, 250), ink=(150, 156, 176),
                      outline=1.0, shade=0, light=0)


# ---- the rows ----

def idle_frames():
    eyes = ["open", "open", "open", "closed", "open", "open"]
    tails = [0, 3, 6, 4, -2, -5]
    out = []
    for i in range(6):
        out.append(Pose(squash=1.0 + (0.0, 0.01, 0.02, 0.02, 0.01, 0.0)[i], eyes=eyes[i], tail=tails[i],
                        ear_perk=1.5 if i == 1 else 0.0, mouth="smile", head_dy=(0, -0.5, -1, -1, -0.5, 0)[i]))
    return out


def run_frames():
    out = []
    for i in range(8):
        p = 2 * math.pi * i / 8
        s = math.sin(p)
        bob = -3.5 * abs(math.sin(p))
        # A foot pushes back along the ground, then swings forward lifted.
        foot_l = (13 * math.cos(p), -max(0.0, 10 * math.sin(p)))
        foot_r = (-13 * math.cos(p), -max(0.0, -10 * math.sin(p)))
        arm_l = (25 + 40 * s, 23)
        arm_r = (25 - 40 * s, 23)
        out.append(Pose(y=bob, lean=9, squash=1.0 + 0.03 * math.cos(2 * p), look=(0.9, 0.05), head_rot=2,
                        foot_l=foot_l, foot_r=foot_r, arm_l=arm_l, arm_r=arm_r, tail=40 + 8 * s, tail_side=-1,
                        mouth="open" if i % 4 == 0 else "smile", blush=0.55,
                        ears=(0.15, 0.15), props={"dust": i / 8}))
    return out


def wave_frames():
    out = []
    for i, a in enumerate((165, 112, 165, 112)):
        out.append(Pose(arm_r=(a, 30), head_rot=-4 + (i % 2) * 2, look=(0.1, 0.0),
                        eyes="happy" if i == 3 else "open", mouth="open" if i in (1, 3) else "smile",
                        tail=4 - 8 * (i % 2), blush=0.6, ear_perk=2.0))
    return out


def jump_frames():
    return [
        Pose(squash=0.84, head_dy=4, arm_l=(30, 20), arm_r=(30, 20), eyes="happy", mouth="smile", tail=-6,
             ears=(0.15, 0.15)),
        Pose(y=-14, squash=1.08, arm_l=(150, 24), arm_r=(150, 24), mouth="open", tail=14, foot_l=(2, -2), foot_r=(-2, -2)),
        Pose(y=-25, squash=1.0, arm_l=(160, 25), arm_r=(160, 25), eyes="happy", mouth="open", tail=8, blush=0.7,
             foot_l=(3, -4), foot_r=(-3, -4), ear_perk=3,
             props={"sparkle": [(40, 56, 5.5), (156, 44, 4.5), (150, 90, 3.5)]}),
        Pose(y=-12, squash=1.06, arm_l=(100, 24), arm_r=(100, 24), mouth="open", tail=-4, foot_l=(1, -1), foot_r=(-1, -1)),
        Pose(squash=0.9, head_dy=2, arm_l=(60, 23), arm_r=(60, 23), eyes="happy", mouth="smile", tail=-8, blush=0.6),
    ]


def failed_frames():
    base = dict(arm_l=(6, 24), arm_r=(6, 24), blush=0.2)
    return [
        Pose(eyes="wide", mouth="o", ear_perk=3, arm_l=(40, 23), arm_r=(40, 23), blush=0.2),
        Pose(eyes="sad", mouth="frown", ears=(0.35, 0.35), **base),
        Pose(eyes="sad", mouth="frown", ears=(0.7, 0.7), head_dy=3, squash=0.98, **base),
        Pose(eyes="sad", mouth="frown", ears=(1.0, 1.0), head_dy=5, head_rot=-3, squash=0.96, tail=-8,
             props={"tear": [(-1, 0.0)]}, **base),
        Pose(eyes="sad", mouth="frown", ears=(1.0, 1.0), head_dy=5, head_rot=-3, squash=0.96, tail=-10,
             props={"tear": [(-1, 0.3)]}, **base),
        Pose(eyes="sad", mouth="frown", ears=(1.0, 1.0), head_dy=6, head_rot=-2, squash=0.95, tail=-12,
             props={"tear": [(-1, 0.7), (1, 0.0)]}, **base),
        Pose(eyes="closed", mouth="frown", ears=(1.0, 1.0), head_dy=7, head_rot=-1, squash=0.94, tail=-12,
             props={"tear": [(1, 0.3)]}, **base),
        Pose(eyes="closed", mouth="flat", ears=(1.0, 1.0), head_dy=6, head_rot=0, squash=0.95, tail=-12,
             brows=True, props={"sigh": 0.0}, **base),
    ]


def wait_frames():
    out = []
    for i in range(6):
        t = math.sin(2 * math.pi * i / 6)
        out.append(Pose(head_rot=7 * t, look=(0.25 * t, -0.45), arm_l=(-22, 21), arm_r=(-22, 21),
                        foot_r=(1, -4) if i % 2 else (0, 0), tail=10 * math.sin(2 * math.pi * i / 6 + 1),
                        mouth="smile", ear_perk=1.5, props={"dots": (1, 2, 3, 1, 2, 3)[i]}))
    return out


def focus_frames():
    # Paws on the keyboard behind the lid, tapping in turn.
    down, lifted = (-42, 16), (-62, 12)
    out = []
    for i in range(6):
        left_down = i % 2 == 0
        out.append(Pose(look=(0.0, 0.6), eyes="focus", mouth="blep" if i in (2, 3) else "flat", head_dy=2,
                        arm_l=down if left_down else lifted, arm_r=lifted if left_down else down,
                        tail=6 * math.sin(math.pi * i / 3), blush=0.35, props={"laptop": True}))
    return out


def review_frames():
    looks = [(-0.9, -0.1), (-0.7, 0.4), (0.1, 0.1), (0.6, 0.4), (0.9, -0.2), (0.2, 0.0)]
    lens_eye = [-1, -1, 1, 1, 1, 0]  # the eye behind the lens; 0: the glass is lowered
    mouths = ["flat", "o", "o", "flat", "smile", "open"]
    eyes = ["open", "open", "wide", "open", "open", "happy"]
    out = []
    for i in range(6):
        pose = Pose(look=looks[i], head_rot=looks[i][0] * 5, mouth=mouths[i], eyes=eyes[i], ear_perk=2,
                    tail=5 * math.sin(math.pi * i / 3))
        pose.props["glass"] = eye_at(pose, lens_eye[i]) if lens_eye[i] else (146, 146)
        out.append(pose)
    return out


def eye_at(pose, side):
    """Where the centre of one eye lands in the cell, as draw_pet places it (no lean)."""
    bry = BODY_RY * pose.squash
    head_c = (96.0 + pose.x + pose.head_dx, GROUND - 6.5 - 2 * bry - 33 + pose.y + pose.head_dy)
    lx, ly = pose.look
    return head_pt(head_c, pose.head_rot, (side * 20 + lx * 12.0, 4 + ly * 8.8))


def gaze_frames():
    out = []
    for r in range(16):
        a = math.radians(22.5 * r)
        dx, dy = math.sin(a), -math.cos(a)
        out.append(Pose(look=(dx, dy * 0.8), head_dx=dx * 2.5, head_dy=dy * 2.5, head_rot=dx * 4.0))
    return out


def sheet_rows():
    rows = [idle_frames(), run_frames(), None, wave_frames(), jump_frames(), failed_frames(), wait_frames(),
            focus_frames(), review_frames()]
    gaze = gaze_frames()
    rows += [gaze[:8], gaze[8:]]
    return rows


def render_cell(pose, look):
    cell = Cell()
    draw_pet(cell, pose, look)
    return cell.reduced()


def render_sheet(look):
    sheet = Image.new("RGBA", (CW * COLUMNS, CH * ROWS), (0, 0, 0, 0))
    rows = sheet_rows()
    for r, frames in enumerate(rows):
        if frames is None:
            continue
        assert len(frames) == USED[r], (r, len(frames))
        for c, pose in enumerate(frames):
            sheet.paste(render_cell(pose, look), (c * CW, r * CH))
    # Running left is running right seen in a mirror.
    for c in range(USED[2]):
        cell = sheet.crop((c * CW, CH, (c + 1) * CW, 2 * CH)).transpose(Image.FLIP_LEFT_RIGHT)
        sheet.paste(cell, (c * CW, 2 * CH))
    return sheet


# ---- asleep ----

def render_sleep_cell(i, look):
    """The kitten curled up asleep; 16 cells make one slow breath and two drifting z's."""
    k = i / 16
    b = math.sin(2 * math.pi * k)
    cell = Cell()
    rx, ry = 50.0, 25.0 * (1 + 0.04 * b)
    body_c = (112.0, GROUND - ry)
    # The tail comes round the front from the far end of the body.
    tail = bezier((body_c[0] + 44, body_c[1] + 6), (body_c[0] + 56, body_c[1] + 26),
                  (body_c[0] + 4, body_c[1] + 28), (body_c[0] - 34, body_c[1] + 20), 30)
    body = Poly(egg_pts(body_c[0], body_c[1], rx, ry, 0.08))
    if look.pajamas:
        decor = []
        for dx, dy, deg in ((-6, -14, -20), (16, -16, 25), (34, -6, 10), (10, 2, -15), (-20, 0, 30), (28, 12, -30)):
            decor.append((Poly(lune_pts(body_c[0] + dx, body_c[1] + dy, 4.0, deg)), MOON))
        for dx, dy in ((2, -4), (24, 2), (-14, -10), (40, -14), (-4, 10)):
            decor.append((Poly(star_pts(body_c[0] + dx, body_c[1] + dy, 1.8)), MOON))
        cell.part(body, NAVY, ink=NAVY_INK, decor=decor, shade=0.55, light=0.3)
    else:
        # Orange back with stripes across it and a white belly along the ground.
        decor = [(Poly(ellipse_pts(body_c[0] - 4, body_c[1] + ry * 0.75, rx * 0.8, ry * 0.45)), WHITE)]
        for dx in (-8, 8, 24, 38):
            decor.append((Stroke([(body_c[0] + dx - 3, body_c[1] - ry - 2), (body_c[0] + dx + 2, body_c[1] - ry * 0.35)],
                                 (2.4, 1.2)), STRIPE))
        cell.part(body, ORANGE, decor=decor, shade=0.45, light=0.2)
    stripes = []
    for j in (10, 15, 20, 25):
        x, y = tail[j]
        stripes.append((Stroke([(x - 1, y - 8), (x + 1, y + 8)], (1.5, 1.5)), STRIPE))
    cell.part(Stroke(tail, (6.2, 4.6)), ORANGE, decor=stripes, shade=0.35, light=0.15)
    # Paws tucked under the chin.
    for dx in (-46, -28):
        cell.part(Poly(ellipse_pts(body_c[0] + dx, GROUND - 6.5, 9, 6.5)), WHITE, shade=0.35, light=0)
    head_c = (70.0, GROUND - 58 + 1.5 * b)
    props = {"cap": 6.0} if look.pajamas else {}
    pose = Pose(eyes="closed", mouth="smile", look=(0.0, 0.4), ears=(0.2, 0.2), blush=0.6, props=props)
    draw_head(cell, head_c, -12, pose, look)
    # Two z's rising from the head, half a breath apart.
    for j in range(2):
        t = (k + j * 0.5) % 1.0
        x = head_c[0] + 46 + 34 * t
        y = head_c[1] - 58 - 50 * t
        alpha = int(255 * max(0.0, min(1.0, t / 0.15, (1 - t) / 0.3)))
        if alpha:
            draw_z(cell, x, y, 4 + 5 * t, alpha)
    return cell.reduced()


def draw_z(cell, x, y, size, alpha):
    path = [(x - size, y - size), (x + size, y - size), (x - size, y + size), (x + size, y + size)]
    layer = Cell()
    layer.line(path, 2.2 + 2.2 * size / 8 + 2.4, NAVY_INK)
    layer.line(path, 2.2 + 2.2 * size / 8, (255, 255, 255))
    if alpha < 255:
        a = layer.img.getchannel("A").point(lambda v: v * alpha // 255)
        layer.img.putalpha(a)
    cell.img.alpha_composite(layer.img)


def render_sleep_strip(look):
    strip = Image.new("RGBA", (CW * 16, CH), (0, 0, 0, 0))
    for i in range(16):
        strip.paste(render_sleep_cell(i, look), (i * CW, 0))
    return strip


# ---- pet.json ----

PET = {
    "id": "motu",
    "displayName": "墨团",
    "description": "一只温暖的原创橘白小猫，安静陪伴，也会好奇地四处走走。",
    "revision": "0.1.5",
    "spriteVersionNumber": 2,
    "spritesheetPath": "spritesheet.webp",
    "wardrobe": {
        "outfits": [
            {
                "id": "moon-pajamas",
                "displayName": "月牙睡衣",
                "spritesheetPath": "outfits/moon-pajamas.webp",
                "sleepStrip": "outfits/moon-pajamas-sleep.png",
            }
        ]
    },
    "behavior": {
        "enabled": True,
        "minSeconds": 45,
        "maxSeconds": 120,
        "weights": {"waving": 4, "jumping": 1, "review": 3, "waiting": 1, "running": 1, "failed": 0.25},
        "clickAction": "open-nesto",
        "doubleClickAction": None,
        "gaze": True,
        "interactionVersion": 2,
    },
}


def write_bytes(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def save_webp(image, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    image.save(path, "WEBP", lossless=True, quality=100, method=6)


def main():
    save_webp(render_sheet(Look()), os.path.join(OUT, "spritesheet.webp"))
    save_webp(render_sheet(Look(pajamas=True)), os.path.join(OUT, "outfits", "moon-pajamas.webp"))
    path = os.path.join(OUT, "outfits", "moon-pajamas-sleep.png")
    render_sleep_strip(Look(pajamas=True)).save(path, "PNG", optimize=True)
    render_sleep_strip(Look()).save(os.path.join(OUT, "sleep-default.png"), "PNG", optimize=True)
    text = json.dumps(PET, ensure_ascii=False, indent=2).replace("\n", "\r\n") + "\r\n"
    write_bytes(os.path.join(OUT, "pet.json"), text.encode("utf-8"))


if __name__ == "__main__":
    main()
