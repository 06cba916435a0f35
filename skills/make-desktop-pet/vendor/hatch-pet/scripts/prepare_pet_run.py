#!/usr/bin/env python3
"""Create a run folder with the prompts and the image job list for one pet.

    python3 prepare_pet_run.py RUN_DIR --name NAME --look "DESCRIPTION"
        [--key #00FF00] [--style "soft 2D sticker, clean outline"] [--version 2]

Writes:
  RUN_DIR/jobs.json          one entry per image job, in drawing order, with
                             the frames it must hold and the reference images
                             to pass (at most 5)
  RUN_DIR/prompts/<job>.md   the prompt of each job
  RUN_DIR/strips/            where the generated strips go (<job>.png)
  RUN_DIR/frames/            where extract_strip_frames.py puts frames
The prompts describe poses only; the look itself always comes from the
approved base-look image, passed as the first reference.
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

# (job, frames, what the row shows, frame by frame)
ROWS = [
    ("idle", 6, "standing at rest, breathing gently",
     ["neutral pose, looking at the viewer", "chest rises slightly", "blink, eyes half closed",
      "eyes open, tiny head tilt", "chest falls", "back to the neutral pose"]),
    ("running-right", 8, "running to the right, side view facing right",
     ["contact, front foot down", "down, body lowest", "passing, legs under the body", "up, body highest",
      "contact, other foot", "down", "passing", "up, ready to loop"]),
    ("running-left", 8, "running to the left, side view facing left",
     ["contact, front foot down", "down, body lowest", "passing", "up, body highest",
      "contact, other foot", "down", "passing", "up, ready to loop"]),
    ("waving", 4, "waving hello with one paw or hand",
     ["paw starts to rise", "paw up, open", "paw tilted to the side", "paw back up, friendly smile"]),
    ("jumping", 5, "a small happy jump in place",
     ["crouch", "push off", "highest point, feet off the ground", "coming down", "landing, back to rest"]),
    ("failed", 8, "disappointed, a little sad",
     ["neutral", "notices something went wrong", "ears or head droop", "sigh, shoulders drop",
      "looks down", "small sniff", "slowly looks up", "brave little smile"]),
    ("waiting", 6, "waiting patiently, slightly curious",
     ["neutral", "looks to one side", "taps a foot", "looks to the other side", "small yawn", "back to neutral"]),
    ("running", 6, "focused work: sitting at a tiny laptop without any logo (or an open book)",
     ["looks at the screen", "types with one paw", "types with the other paw", "looks up, thinking",
      "types again, focused", "close to the first pose"]),
    ("review", 6, "looking closely at something, reviewing",
     ["neutral", "leans forward", "squints, examining", "nods", "thinks, paw at chin", "satisfied"]),
    ("look-a", 8, "only the eyes and head turn; the body stays in the neutral pose",
     [f"looking towards {d * 22.5:g} degrees (0 = straight up, clockwise)" for d in range(8)]),
    ("look-b", 8, "only the eyes and head turn; the body stays in the neutral pose",
     [f"looking towards {d * 22.5:g} degrees (0 = straight up, clockwise)" for d in range(8, 16)]),
]


def prompt(name: str, job: str, frames: int, shows: str, poses: list[str], key: str, style: str) -> str:
    lines = [
        f"# {job}",
        "",
        f"Draw {name} exactly as in reference image 1 (same colours, markings, proportions and accessories).",
        f"One horizontal strip of {frames} poses from left to right: {shows}.",
        f"Style: {style}. Flat solid background {key}, no ground, no shadow, no text, no grid lines.",
        "Leave clear space between poses; no pose may overlap another or touch the image border.",
        "Every pose has the same size and stands on the same ground line as the neutral idle pose.",
        "",
        "Poses:",
    ]
    lines += [f"{i + 1}. {pose}" for i, pose in enumerate(poses)]
    return "\n".join(lines) + "\n"


def references(job: str) -> list[str]:
    refs = ["look.png"]
    if job != "idle":
        refs.append("strips/idle.png")
    if job == "running-left":
        refs.append("strips/running-right.png")
    if job == "look-b":
        refs.append("strips/look-a.png")
    if job.startswith("look-"):
        refs.append("anchors/cardinal-strip.png")
    return refs[:5]


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description="Create a pet run folder.")
    parser.add_argument("run_dir")
    parser.add_argument("--name", required=True)
    parser.add_argument("--look", required=True, help="one-sentence description of the approved look")
    parser.add_argument("--key", default="#00FF00")
    parser.add_argument("--style", default="soft 2D sticker illustration, clean outline, gentle shading")
    parser.add_argument("--version", type=int, default=2, choices=(1, 2))
    args = parser.parse_args(argv)

    run = Path(args.run_dir)
    for folder in ("prompts", "strips", "frames", "anchors"):
        (run / folder).mkdir(parents=True, exist_ok=True)
    rows = ROWS if args.version == 2 else ROWS[:9]
    jobs = []
    for job, frames, shows, poses in rows:
        text = prompt(args.name, job, frames, shows, poses, args.key, args.style)
        (run / "prompts" / f"{job}.md").write_text(text, encoding="utf-8")
        jobs.append({"id": job, "frames": frames, "prompt": f"prompts/{job}.md", "output": f"strips/{job}.png",
                     "references": references(job), "state": "pending"})
    meta = {"name": args.name, "look": args.look, "key": args.key, "version": args.version, "jobs": jobs}
    (run / "jobs.json").write_text(json.dumps(meta, ensure_ascii=False, indent=2) + "\n", encoding="utf-8")
    print(json.dumps({"ok": True, "run": str(run), "jobs": len(jobs)}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
