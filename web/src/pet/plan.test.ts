import { describe, expect, it } from "vitest";
import { actionPlan, clipPlan, stepsPlan, type AnimationPlan } from "./plan";

const IDLE_SLOW = [1680, 660, 660, 840, 840, 1920];

// A plan as "row/frame:ms" items with "|" where playback loops back to.
function text(plan: AnimationPlan): string {
  return plan.frames
    .map((f, i) => `${i === plan.loopStart ? "| " : ""}${f.sheet ? `${f.sheet}:` : ""}${f.row}/${f.frame}:${f.ms}`)
    .join(" ");
}

function row(r: number, durations: number[], sheet?: string): string[] {
  return durations.map((ms, frame) => `${sheet ? `${sheet}:` : ""}${r}/${frame}:${ms}`);
}

const idleTail = (): string => `| ${row(0, IDLE_SLOW).join(" ")}`;

describe("plans", () => {
  it.each<[string, AnimationPlan, string]>([
    ["idle loops slowly whatever is asked", actionPlan("idle", false, false, 5, 2), `| ${row(0, IDLE_SLOW).join(" ")}`],
    [
      "an action three times, then idle",
      actionPlan("waving", false, false),
      `${[...row(3, [140, 140, 140, 280]), ...row(3, [140, 140, 140, 280]), ...row(3, [140, 140, 140, 280])].join(" ")} ${idleTail()}`,
    ],
    [
      "one slowed cycle",
      actionPlan("jumping", false, false, 1, 2),
      `${row(4, [280, 280, 280, 280, 560]).join(" ")} ${idleTail()}`,
    ],
    ["no cycles still plays once", actionPlan("waving", false, false, 0), `${row(3, [140, 140, 140, 280]).join(" ")} ${idleTail()}`],
    ["a loop at its own pace", actionPlan("waiting", false, true, 3, 2), `| ${row(6, [150, 150, 150, 150, 150, 260]).join(" ")}`],
    ["focused work loops three times slower", actionPlan("running", false, true), `| ${row(7, [360, 360, 360, 360, 360, 660]).join(" ")}`],
    ["reduced motion is the first frame", actionPlan("failed", true, true), "5/0:140"],
    ["reduced idle is still too", actionPlan("idle", true, false), "0/0:280"],
    [
      "steps repeat without idling",
      stepsPlan("waving", 2),
      [...row(3, [140, 140, 140, 280]), ...row(3, [140, 140, 140, 280])].join(" "),
    ],
    ["steps of a clip", stepsPlan("bow", 0, { durations: [100, 200] }), row(0, [100, 200], "bow").join(" ")],
    ["a clip once, then idle", clipPlan("bow", { durations: [100, 200] }, false, false), `${row(0, [100, 200], "bow").join(" ")} ${idleTail()}`],
    ["a clip looping", clipPlan("bow", { durations: [100, 200] }, false, true), `| ${row(0, [100, 200], "bow").join(" ")}`],
    ["a clip under reduced motion", clipPlan("bow", { durations: [100, 200] }, true, true), "bow:0/0:100"],
  ])("%s", (_, plan, expected) => {
    expect(text(plan)).toBe(expected);
  });
});
