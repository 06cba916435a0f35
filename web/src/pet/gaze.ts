// Which of the 16 gaze poses of a version-2 sheet looks along a vector.
import { GAZE_FIRST_ROW, SHEET_COLUMNS } from "./manifest";

export interface GazeVector {
  dx: number; // CSS pixels, positive to the right
  dy: number; // CSS pixels, positive downwards
}

export interface GazePose {
  direction: number; // 0 up, 4 right, 8 down, 12 left: clockwise in 22.5° steps
  row: number;
  frame: number;
}

const STEP = Math.PI / 8;

// The pose for a vector from the gaze anchor. A mirrored pet is drawn
// flipped, so it takes the pose that looks the other way in the sheet.
export function gazePose(vector: GazeVector, flipped: boolean): GazePose {
  const angle = (Math.atan2(vector.dx, -vector.dy) + 2 * Math.PI) % (2 * Math.PI);
  let direction = Math.round(angle / STEP) % 16;
  if (flipped) direction = (16 - direction) % 16;
  return {
    direction,
    row: GAZE_FIRST_ROW + Math.floor(direction / SHEET_COLUMNS),
    frame: direction % SHEET_COLUMNS,
  };
}
