// The bar under the selected tab. It follows the selection on a spring, or
// jumps when the user prefers reduced motion.

const STIFFNESS = 420;
const DAMPING = 30;
const REST = 0.5; // px and px/s below which the spring has settled

interface Spring {
  value: number;
  velocity: number;
}

// One step of a damped spring with unit mass towards `target`.
function step(spring: Spring, target: number, seconds: number): void {
  const force = -STIFFNESS * (spring.value - target) - DAMPING * spring.velocity;
  spring.velocity += force * seconds;
  spring.value += spring.velocity * seconds;
}

function settled(spring: Spring, target: number): boolean {
  return Math.abs(spring.value - target) < REST && Math.abs(spring.velocity) < REST;
}

function prefersReducedMotion(win: Window): boolean {
  return typeof win.matchMedia === "function" && win.matchMedia("(prefers-reduced-motion: reduce)").matches;
}

export interface Indicator {
  moveTo(tab: HTMLElement, animate: boolean): void;
}

export function createIndicator(bar: HTMLElement): Indicator {
  const left: Spring = { value: 0, velocity: 0 };
  const width: Spring = { value: 0, velocity: 0 };
  let frame = 0;

  const paint = () => {
    bar.style.width = `${width.value}px`;
    bar.style.transform = `translateX(${left.value}px)`;
  };
  const jump = (toLeft: number, toWidth: number) => {
    Object.assign(left, { value: toLeft, velocity: 0 });
    Object.assign(width, { value: toWidth, velocity: 0 });
    paint();
  };

  return {
    moveTo(tab, animate) {
      const win = bar.ownerDocument.defaultView;
      const toLeft = tab.offsetLeft;
      const toWidth = tab.offsetWidth;
      if (frame) win?.cancelAnimationFrame(frame);
      frame = 0;
      if (!animate || !win || typeof win.requestAnimationFrame !== "function" || prefersReducedMotion(win)) {
        jump(toLeft, toWidth);
        return;
      }
      let last = 0;
      const tick = (now: number) => {
        // A long gap between frames (a hidden window) counts as one short
        // step, so the spring never overshoots wildly.
        const seconds = last ? Math.min((now - last) / 1000, 1 / 30) : 1 / 60;
        last = now;
        step(left, toLeft, seconds);
        step(width, toWidth, seconds);
        if (settled(left, toLeft) && settled(width, toWidth)) {
          frame = 0;
          jump(toLeft, toWidth);
          return;
        }
        paint();
        frame = win.requestAnimationFrame(tick);
      };
      frame = win.requestAnimationFrame(tick);
    },
  };
}
