// The usage receipt: today's and this month's model tokens and their cost,
// from the host's usage summary.
import { dateLocale, t } from "../../i18n/language";
import { CELL_HEIGHT, CELL_WIDTH } from "../../pet/manifest";

export interface UsageTotals {
  tokens: number | null;
  cacheRead: number | null;
  costUsd: number | null;
  missingTokens: boolean;
  missingCache: boolean;
  missingCost: boolean;
}

export interface UsageSummary {
  today?: UsageTotals;
  month?: UsageTotals;
}

// Costs are reported in US dollars and shown in yuan at a fixed rate.
const YUAN_PER_DOLLAR = 6.6713;

type Row = { label: string; figure: keyof UsageTotals; missing: keyof UsageTotals; cost: boolean };

const ROWS: readonly Row[] = [
  { label: "usage.tokens", figure: "tokens", missing: "missingTokens", cost: false },
  { label: "usage.cache", figure: "cacheRead", missing: "missingCache", cost: false },
  { label: "usage.cost", figure: "costUsd", missing: "missingCost", cost: true },
];

export function costText(usd: number): string {
  const yuan = usd * YUAN_PER_DOLLAR;
  if (yuan > 0 && yuan < 0.01) return t("usage.underCent");
  return `¥${yuan.toFixed(2)}`;
}

function figureText(totals: UsageTotals | undefined, row: Row): string {
  // A column without its totals object counts as nothing used.
  const value = totals ? (totals[row.figure] as number | null) : 0;
  if (value === null || value === undefined) return t(row.cost ? "usage.noPrice" : "usage.notReported");
  return row.cost ? costText(value) : new Intl.NumberFormat(dateLocale()).format(value);
}

// "2025 / 03 / 07" for the local date.
export function receiptDate(now: Date): string {
  const two = (n: number) => String(n).padStart(2, "0");
  return `${now.getFullYear()} / ${two(now.getMonth() + 1)} / ${two(now.getDate())}`;
}

export interface ReceiptOptions {
  load: () => Promise<UsageSummary>;
  // The active pet's thumbnail address, or null while there is none.
  picture?: () => Promise<string | null>;
  now?: () => Date;
}

export class UsageReceipt {
  readonly element: HTMLElement;
  private readonly date: HTMLElement;
  private readonly body: HTMLElement;
  private readonly canvas: HTMLCanvasElement;
  private generation = 0;

  constructor(
    private readonly doc: Document,
    private readonly options: ReceiptOptions,
  ) {
    this.element = doc.createElement("div");
    this.element.className = "usage-receipt";
    const head = doc.createElement("div");
    head.className = "usage-head";
    const title = doc.createElement("h3");
    title.textContent = t("usage.receipt");
    this.date = doc.createElement("span");
    this.date.className = "usage-date";
    this.canvas = doc.createElement("canvas");
    this.canvas.className = "usage-pet";
    this.canvas.width = 96;
    this.canvas.height = 104;
    this.canvas.hidden = true;
    head.append(title, this.date, this.canvas);
    this.body = doc.createElement("div");
    this.element.append(head, this.body);
  }

  // Reads the figures again; a slower earlier read never overwrites a later one.
  async refresh(): Promise<void> {
    const generation = ++this.generation;
    this.date.textContent = receiptDate((this.options.now ?? (() => new Date()))());
    void this.drawPicture(generation);
    let summary: UsageSummary;
    try {
      summary = await this.options.load();
    } catch {
      if (generation !== this.generation) return;
      const note = this.doc.createElement("p");
      note.className = "usage-unreadable";
      note.textContent = t("usage.unreadable");
      this.body.replaceChildren(note);
      return;
    }
    if (generation !== this.generation) return;
    this.body.replaceChildren(this.table(summary ?? {}));
  }

  private table(summary: UsageSummary): HTMLTableElement {
    const doc = this.doc;
    const table = doc.createElement("table");
    const head = table.createTHead().insertRow();
    const corner = doc.createElement("th");
    corner.setAttribute("aria-label", t("usage.label"));
    head.append(corner);
    for (const key of ["usage.today", "usage.month"]) {
      const th = doc.createElement("th");
      th.scope = "col";
      th.textContent = t(key);
      head.append(th);
    }
    const body = table.createTBody();
    for (const row of ROWS) {
      const tr = body.insertRow();
      const th = doc.createElement("th");
      th.scope = "row";
      th.textContent = t(row.label);
      tr.append(th);
      for (const totals of [summary.today, summary.month]) {
        const cell = tr.insertCell();
        cell.textContent = figureText(totals, row);
        if (totals?.[row.missing] === true) {
          const note = doc.createElement("small");
          note.className = "usage-partial";
          note.textContent = t("usage.partial");
          cell.append(" ", note);
        }
      }
    }
    return table;
  }

  // The first cell of the pet's thumbnail; hidden while there is no pet.
  private async drawPicture(generation: number): Promise<void> {
    const address = await this.options.picture?.().catch(() => null);
    if (generation !== this.generation) return;
    if (!address) {
      this.canvas.hidden = true;
      return;
    }
    try {
      const image = new Image();
      image.src = address;
      await image.decode();
      const context = this.canvas.getContext("2d");
      if (!context || generation !== this.generation) return;
      context.clearRect(0, 0, 96, 104);
      context.drawImage(image, 0, 0, CELL_WIDTH, CELL_HEIGHT, 0, 0, 96, 104);
      this.canvas.hidden = false;
    } catch {
      this.canvas.hidden = true;
    }
  }
}
