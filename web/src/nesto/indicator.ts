// The bar under the selected tab. It follows the selection on a spring, or
// jumps when the user prefers reduced motion.
import { Spring, runSprings } from "../skin/spring";

const SPRING = { stiffness: 420, damping: 30 };

export interface Indicator {
  moveTo(tab: HTMLElement, animate: boolean): void;
}

export function createIndicator(bar: HTMLElement): Indicator {
  const left = new Spring(0, SPRING);
  const width = new Spring(0, SPRING);
  let stop = () => {};

  const paint = () => {
    bar.style.width = `${width.value}px`;
    bar.style.transform = `translateX(${left.value}px)`;
  };

  return {
    moveTo(tab, animate) {
      stop();
      left.target = tab.offsetLeft;
      width.target = tab.offsetWidth;
      if (!animate) {
        left.jump(left.target);
        width.jump(width.target);
        paint();
        return;
      }
      stop = runSprings(bar.ownerDocument.defaultView, [left, width], paint);
    },
  };
}
