// The chat window's entering and leaving: the entering animation plays again
// each time the window opens, and a close waits for the leaving one before
// the host hides the window. It owns whether a close is under way.
import { reducedMotion } from "../chat/pageKit";

const CLOSE_WAIT_MS = 180;

export interface WindowMotion {
  readonly closing: boolean;
  enter(): void;
  close(): Promise<void>;
}

export function windowMotion(frame: HTMLElement, hooks: { hide(): Promise<unknown>; failed(error: unknown): void }): WindowMotion {
  let closing = false;
  frame.dataset.entering = "";
  return {
    get closing() {
      return closing;
    },
    enter() {
      delete frame.dataset.entering;
      void frame.offsetWidth; // restarts the entering animation
      frame.dataset.entering = "";
    },
    async close() {
      if (closing) return;
      closing = true;
      delete frame.dataset.entering;
      frame.dataset.leaving = "";
      await new Promise((resolve) => setTimeout(resolve, reducedMotion() ? 0 : CLOSE_WAIT_MS));
      try {
        await hooks.hide();
      } catch (error) {
        hooks.failed(error);
      } finally {
        delete frame.dataset.leaving;
        closing = false;
      }
    },
  };
}
