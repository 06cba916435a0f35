// The status line: a message for a while, then the line that says where
// the pet is.

export interface Clock {
  after(ms: number, run: () => void): () => void;
}

export const windowClock: Clock = {
  after(ms, run) {
    const id = window.setTimeout(run, ms);
    return () => window.clearTimeout(id);
  },
};

export class StatusLine {
  private cancel: (() => void) | null = null;
  private token = 0;

  constructor(
    readonly element: HTMLElement,
    private readonly fallback: () => string,
    private readonly clock: Clock = windowClock,
  ) {
    element.setAttribute("role", "status");
    element.setAttribute("aria-live", "polite");
    this.rest();
  }

  // Shows `text` for `ms`; answers a token that `restIf` takes.
  show(text: string, ms = 6000): number {
    this.cancel?.();
    this.element.textContent = text;
    this.element.dataset.message = "true";
    const token = ++this.token;
    this.cancel = this.clock.after(ms, () => this.restIf(token));
    return token;
  }

  // Falls back unless another message came after the one with `token`.
  restIf(token: number): void {
    if (token === this.token) this.rest();
  }

  // The fallback line, at once (also used when the state changes).
  rest(): void {
    this.cancel?.();
    this.cancel = null;
    this.token++;
    this.element.textContent = this.fallback();
    delete this.element.dataset.message;
  }

  // Brings the fallback line up to date unless a message is showing.
  refresh(): void {
    if (this.element.dataset.message !== "true") this.element.textContent = this.fallback();
  }
}
