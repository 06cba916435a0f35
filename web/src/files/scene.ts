// The files the pet holds, drawn as piles beside it in the pet window: a
// click opens a pile into a panel that lists its files, files dropped on the
// pet join a pile, and piles or rows dragged out hand copies to other
// programs. The host fits the window around what this draws from the
// rectangles it reports.
import "./files.css";
import { plural, t } from "../i18n/language";
import { failureText } from "../i18n/failures";
import {
  extensionOf,
  fileKind,
  formatSize,
  HeldList,
  lastComponent,
  placePanel,
  readState,
  type Box,
  type HeldItem,
} from "./items";

export interface FileHost {
  invoke<T>(name: string, args?: Record<string, unknown>): Promise<T>;
  listen<T>(event: string, handler: (payload: T) => void): () => void;
  // The pet window's page events: its native menu opens through them. A
  // host without them offers no menu.
  emit?(event: string, payload?: unknown): Promise<void>;
}

export interface Geometry {
  origin: { x: number; y: number };
  work: Box;
  pet: { width: number; height: number; body: Box };
}

interface Description {
  path: string;
  isDirectory: boolean;
  exists: boolean;
  size: number | null;
}

export interface SceneOptions {
  host: FileHost;
  petChat?: () => { enabled: boolean; petName: string };
  now?: () => number;
  newId?: () => string;
}

export interface FileScene {
  receive(paths: string[], x: number, y: number, snippet: boolean): string | null;
  readonly list: HeldList;
}

const DEFAULT_GEOMETRY: Geometry = {
  origin: { x: 0, y: 0 },
  work: { x: 0, y: 0, width: 544, height: 400 },
  pet: { width: 192, height: 208, body: { x: 0, y: 0, width: 1, height: 1 } },
};

const NOTICE_MS = 2400;
const DRAG_START_PX = 6;

function element<K extends keyof HTMLElementTagNameMap>(tag: K, className: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

function newUuid(): string {
  return typeof crypto.randomUUID === "function"
    ? crypto.randomUUID()
    : `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
}

export async function mountFileScene(container: HTMLElement, options: SceneOptions): Promise<FileScene> {
  const { host } = options;
  document.body.classList.add("files-page");
  const [document_, geometryAnswer] = await Promise.all([
    host.invoke<unknown>("lab_load"),
    host.invoke<Geometry | null>("lab_geometry"),
  ]);
  let geometry: Geometry = geometryAnswer ?? DEFAULT_GEOMETRY;
  const list = new HeldList(readState(document_), {
    now: options.now ?? (() => Date.now()),
    newId: options.newId ?? newUuid,
  });

  const piles = element("section", "piles");
  const cue = element("div", "drop-cue", t("files.dropCue"));
  cue.hidden = true;
  const notice = element("output", "notice");
  notice.setAttribute("aria-live", "polite");
  const card = element("div", "perm-card");
  card.setAttribute("role", "status");
  card.hidden = true;
  container.replaceChildren(piles, cue, notice, card);

  let openId: string | null = null;
  const selection = new Set<string>();
  let anchor: string | null = null;
  const descriptions = new Map<string, Description>();
  const pending = new Set<string>();
  let dragging = false;
  let buttonDown = false;
  let placementPending = false;
  let lastReport: string | null = null;
  let commitQueued = false;
  let saving: Promise<unknown> = Promise.resolve();
  let noticeTimer: ReturnType<typeof setTimeout> | null = null;

  function showNotice(text: string): void {
    notice.textContent = text;
    if (noticeTimer) clearTimeout(noticeTimer);
    noticeTimer = setTimeout(() => {
      notice.textContent = "";
      reportRegions();
    }, NOTICE_MS);
    placeNotice();
    reportRegions();
  }

  // What a notice must leave in view: every pile (its remove button stands
  // out by a few pixels) and the open panel, in window pixels.
  function fileBoxes(): Box[] {
    const boxes: Box[] = [];
    piles.querySelectorAll<HTMLElement>(".pile").forEach((pile, index) => {
      const place = pilePlace(index);
      const top = pile.querySelector<HTMLElement>(".pile-top");
      const width = top?.offsetWidth || 64;
      const height = top?.offsetHeight || 80;
      boxes.push({ x: place.x - 6, y: place.y - 6, width: width + 12, height: height + 12 });
      const panel = pile.querySelector<HTMLElement>(".panel.placed");
      if (panel) {
        boxes.push({
          x: place.x + Number.parseFloat(panel.style.left),
          y: place.y + Number.parseFloat(panel.style.top),
          width: panel.offsetWidth || Number.parseFloat(panel.style.width),
          height: panel.offsetHeight || Number.parseFloat(panel.style.maxHeight),
        });
      }
    });
    return boxes;
  }

  // Centred on the pet at the foot of its cell, 12 px inside the work area.
  // Where that would lie over a pile or the open panel, which a wide text
  // does beside the pet, the notice takes a row of its own below all of
  // them, else above. The page opened on its own leaves it to the sheet.
  function placeNotice(): void {
    if (!notice.textContent || document.documentElement.classList.contains("file-transfer-window")) return;
    const { origin, work, pet } = geometry;
    const width = notice.offsetWidth || 300;
    const height = notice.offsetHeight || 40;
    const files = fileBoxes();
    const clampInto = (value: number, low: number, size: number, room: number) =>
      Math.max(low + 12, Math.min(value, low + room - 12 - size));
    const left = clampInto(origin.x + (pet.width - width) / 2, work.x, width, work.width);
    const rows = [
      origin.y + Math.max(0, pet.height - height - 4),
      Math.max(origin.y + pet.height, ...files.map((box) => box.y + box.height)) + 8,
      Math.min(origin.y, ...files.map((box) => box.y)) - 8 - height,
    ].map((top) => clampInto(top, work.y, height, work.height));
    const covers = (top: number) =>
      files.some(
        (box) => left < box.x + box.width && box.x < left + width && top < box.y + box.height && box.y < top + height,
      );
    const top = rows.find((row) => !covers(row)) ?? rows[0];
    notice.style.left = `${Math.round(left)}px`;
    notice.style.top = `${Math.round(top)}px`;
  }

  // Why files were refused, and the one place that can change it: the
  // program's own access settings when the user switched reading other
  // programs' files off. A file the account may not read is that file's
  // mode, which no settings program changes, so that card only explains.
  function showCard(kind: "appDataOff" | "appDataDenied"): void {
    const off = kind === "appDataOff";
    const action = off ? element("button", "perm-action", t("perm.openAppSettings")) : null;
    if (action) {
      action.type = "button";
      action.addEventListener("click", () => {
        host
          .invoke("open_companion_page", { history: false, section: "access" })
          .catch((error: unknown) => showNotice(failureText(error)));
        hideCard();
      });
    }
    const close = element("button", "perm-close", "×");
    close.type = "button";
    close.setAttribute("aria-label", t("common.close"));
    close.addEventListener("click", hideCard);
    card.dataset.kind = kind;
    card.replaceChildren(
      element("strong", "perm-title", t(off ? "files.permOffTitle" : "files.permDeniedTitle")),
      element("p", "perm-body", t(off ? "files.permOffBody" : "files.permDeniedBody")),
      ...(action ? [action] : []),
      close,
    );
    card.hidden = false;
    placeCard();
    reportRegions();
  }

  function hideCard(): void {
    card.hidden = true;
    reportRegions();
  }

  // Centred over the pet, above it when that stays 12 px inside the work
  // area, else below it; the assumed size stands in until the card is laid out.
  function placeCard(): void {
    if (card.hidden) return;
    const { origin, work, pet } = geometry;
    const width = card.offsetWidth || 256;
    const height = card.offsetHeight || 110;
    const left = origin.x + (pet.width - width) / 2;
    const above = origin.y - 8 - height;
    const top = above >= work.y + 12 ? above : origin.y + pet.height + 8;
    card.style.left = `${Math.round(Math.max(work.x + 12, Math.min(left, work.x + work.width - 12 - width)))}px`;
    card.style.top = `${Math.round(top)}px`;
  }

  // The default place of the pile at index i, in window pixels.
  function pilePlace(index: number): { x: number; y: number } {
    const { body, width, height } = geometry.pet;
    return {
      x: (body.x + body.width) * width - 24 + 4 * index + geometry.origin.x,
      y: body.y * height + 4 * index + geometry.origin.y,
    };
  }

  function commit(): void {
    if (commitQueued) return;
    commitQueued = true;
    queueMicrotask(() => {
      commitQueued = false;
      draw();
      const positions: Record<string, { x: number; y: number }> = {};
      list.state.items.forEach((item, index) => {
        const place = pilePlace(index);
        positions[item.id] = { x: place.x - geometry.origin.x, y: place.y - geometry.origin.y };
      });
      const view = structuredClone({ state: list.state, positions, layoutVersion: 4 });
      saving = saving.then(() => host.invoke("lab_save", { view }).catch(refused));
    });
  }

  // The host keeps the list it stored last; the page goes back to it and
  // says why, so that the next save does not carry the refused change again.
  async function refused(error: unknown): Promise<void> {
    try {
      list.state = readState(await host.invoke<unknown>("lab_load"));
      draw();
    } catch {
      // the list stays as drawn
    }
    showNotice(failureText(error) || t("files.saveFailed"));
  }

  function describe(paths: string[]): void {
    const wanted = paths.filter((path) => !descriptions.has(path) && !pending.has(path));
    if (!wanted.length) return;
    for (const path of wanted) pending.add(path);
    host
      .invoke<Description[]>("lab_describe", { paths: wanted })
      .then((answers) => {
        for (const answer of answers) descriptions.set(answer.path, answer);
        draw();
      })
      .catch(() => undefined)
      .finally(() => wanted.forEach((path) => pending.delete(path)));
  }

  function kindOf(path: string): string {
    return fileKind(path, descriptions.get(path)?.isDirectory ?? false);
  }

  function kindLabel(path: string): string {
    const kind = kindOf(path);
    const label = kind === "json" ? "JSON" : kind === "markdown" ? "Markdown" : t(`kind.${kind}`);
    const extension = extensionOf(path);
    return kind !== "folder" && extension ? `${label} · .${extension}` : label;
  }

  function sizeText(path: string): string {
    const size = descriptions.get(path)?.size ?? null;
    return formatSize(size, (n) => plural("files.bytes", n, { n }));
  }

  function removePaths(item: HeldItem, paths: string[]): void {
    const taken = paths.filter((path) => item.paths.includes(path));
    if (!taken.length) return;
    if (taken.length === item.paths.length && openId === item.id) openId = null;
    list.removePaths(item.id, taken);
    for (const path of taken) selection.delete(path);
    if (anchor && taken.includes(anchor)) anchor = null;
    host.invoke("phone_discard", { paths: taken }).catch(() => undefined);
    host.invoke("lab_discard_staged", { paths: taken }).catch(() => undefined);
    commit();
  }

  async function sendToPhone(paths: string[]): Promise<void> {
    try {
      const answer = await host.invoke<{ sent: number; open: boolean }>("phone_send", { paths });
      if (answer.open) showNotice(t("files.sentPhone"));
    } catch (error) {
      showNotice(failureText(error));
    }
  }

  async function sendToPet(paths: string[]): Promise<void> {
    try {
      await host.invoke("attach_files_to_chat", { paths });
    } catch (error) {
      showNotice(failureText(error));
    }
  }

  function reveal(paths: string[]): void {
    host.invoke("reveal_file", { path: paths[0] }).catch((error) => showNotice(failureText(error)));
  }

  // The pile's and the rows' menu is the pet window's native one, which the
  // pet's own menu opens too; its ids tell this scene's choices from the
  // pet's, and those of an older menu from this one's.
  let menuBuild = 0;
  let menuActions = new Map<string, () => void>();
  function openMenu(item: HeldItem, paths: string[]): void {
    if (!host.emit) return;
    const build = ++menuBuild;
    const actions = new Map<string, () => void>();
    const entry = (label: string, run: () => void) => {
      const id = `files:${build}:${actions.size}`;
      actions.set(id, run);
      return { id, label, enabled: true };
    };
    const items: object[] = [entry(t("files.sendPhone"), () => void sendToPhone(paths))];
    const chat = options.petChat?.();
    if (chat?.enabled)
      items.push(entry(t("files.sendPet", { pet: chat.petName || t("app.name") }), () => void sendToPet(paths)));
    items.push(entry(t("files.revealWin"), () => reveal(paths)), { separator: true });
    items.push(entry(t("files.remove"), () => removePaths(item, paths)));
    menuActions = actions;
    host.emit("pet-menu", { items }).catch(() => undefined);
  }
  host.listen<{ id?: unknown } | null>("pet-menu-action", (choice) => {
    const run = typeof choice?.id === "string" ? menuActions.get(choice.id) : undefined;
    if (!run) return;
    menuActions = new Map();
    run();
  });
  function menuOn(node: HTMLElement, open: () => void): void {
    node.addEventListener("contextmenu", (event) => {
      event.preventDefault();
      event.stopPropagation();
      open();
    });
  }

  async function dragOut(paths: string[], stillHeld: () => boolean): Promise<void> {
    if (dragging) return;
    dragging = true;
    document.body.dataset.dragging = "true";
    try {
      const existing = await host.invoke<string[]>("lab_existing", { paths });
      if (!stillHeld()) return;
      if (existing.length < paths.length) {
        showNotice(t("files.moved"));
        return;
      }
      const icon = await host.invoke<string>("lab_preview", { bytes: await previewBytes(paths) });
      if (!stillHeld()) return;
      const verdict = await host.invoke<string>("lab_drag", { paths, icon });
      showNotice(verdict === "Dropped" ? t("files.delivered") : t("files.stillHere"));
    } catch (error) {
      if (String(error).includes("file_unreadable")) showCard("appDataDenied");
      else showNotice(t("files.notSent"));
    } finally {
      dragging = false;
      delete document.body.dataset.dragging;
      runPendingPlacement();
    }
  }

  // Turns a press on a pile or row into a drag once it moved 6 px.
  function dragSource(node: HTMLElement, paths: () => string[], before?: () => void): void {
    node.addEventListener("pointerdown", (press) => {
      if (press.button !== 0 || (press.target as HTMLElement).closest("button:not(.pile-top), input")) return;
      const startX = press.clientX;
      const startY = press.clientY;
      let buttons = press.buttons;
      document.body.dataset.filePressed = "true";
      try {
        node.setPointerCapture(press.pointerId);
      } catch {
        // a synthetic pointer cannot be captured
      }
      const move = (event: PointerEvent) => {
        buttons = event.buttons;
        if (Math.hypot(event.clientX - startX, event.clientY - startY) < DRAG_START_PX) return;
        end();
        node.dataset.dragged = "true";
        before?.();
        void dragOut(paths(), () => (buttons & 1) === 1 && node.isConnected);
      };
      const end = () => {
        node.removeEventListener("pointermove", move);
        node.removeEventListener("pointerup", end);
        node.removeEventListener("pointercancel", end);
        delete document.body.dataset.filePressed;
      };
      node.addEventListener("pointermove", move);
      node.addEventListener("pointerup", end);
      node.addEventListener("pointercancel", end);
    });
  }

  // A click that ends a drag is no click.
  function clicked(node: HTMLElement): boolean {
    if (node.dataset.dragged) {
      delete node.dataset.dragged;
      return false;
    }
    return true;
  }

  function buildPanel(item: HeldItem): HTMLElement {
    const panel = element("div", "panel");
    panel.setAttribute("role", "dialog");
    const head = element("div", "panel-head");
    const title = element("strong", "panel-title", t("files.title"));
    const count = element(
      "span",
      "panel-count",
      plural("files.items", item.paths.length, { n: item.paths.length }) +
        (selection.size ? plural("files.selected", selection.size, { n: selection.size }) : ""),
    );
    const chosen = () => (selection.size ? item.paths.filter((path) => selection.has(path)) : item.paths);
    const removeSelected = element("button", "remove-selected", t("files.removeSelected"));
    removeSelected.type = "button";
    removeSelected.hidden = selection.size === 0;
    removeSelected.addEventListener("click", () => removePaths(item, [...selection]));
    const phone = element("button", "send-phone", t("files.sendPhone"));
    phone.type = "button";
    phone.addEventListener("click", () => void sendToPhone(chosen()));
    const showIt = element("button", "reveal", t("files.revealWin"));
    showIt.type = "button";
    showIt.addEventListener("click", () => reveal(chosen()));
    head.append(title, count, removeSelected, phone, showIt);
    const chat = options.petChat?.();
    if (chat?.enabled) {
      const pet = element("button", "send-pet", t("files.sendPet", { pet: chat.petName || t("app.name") }));
      pet.type = "button";
      pet.addEventListener("click", () => void sendToPet(chosen()));
      head.append(pet);
    }

    const columns = element("div", "panel-columns");
    const all = element("input", "select-all");
    all.type = "checkbox";
    all.setAttribute("aria-label", t("files.selectAll"));
    all.checked = selection.size === item.paths.length;
    all.indeterminate = selection.size > 0 && selection.size < item.paths.length;
    all.addEventListener("change", () => {
      if (all.checked) item.paths.forEach((path) => selection.add(path));
      else selection.clear();
      draw();
    });
    columns.append(all, element("span", "", t("files.name")), element("span", "", t("files.kind")), element("span", "", t("files.size")));

    const rows = element("ul", "panel-list");
    rows.setAttribute("role", "listbox");
    rows.setAttribute("aria-multiselectable", "true");
    for (const path of item.paths) {
      const name = lastComponent(path);
      const row = element("li", "row");
      row.setAttribute("role", "option");
      row.setAttribute("aria-selected", String(selection.has(path)));
      row.title = path;
      row.dataset.path = path;
      const box = element("input", "row-check");
      box.type = "checkbox";
      box.checked = selection.has(path);
      box.setAttribute("aria-label", t("files.selectOne", { name }));
      box.addEventListener("change", () => {
        if (box.checked) selection.add(path);
        else selection.delete(path);
        anchor = path;
        draw();
      });
      const remove = element("button", "row-remove", "×");
      remove.type = "button";
      remove.title = t("files.removeThis");
      remove.setAttribute("aria-label", t("files.removeOne", { name }));
      remove.addEventListener("click", () => removePaths(item, [path]));
      row.append(
        box,
        element("span", `kind-icon kind-${kindOf(path)}`),
        element("span", "row-name", name),
        element("span", "row-kind", kindLabel(path)),
        element("span", "row-size", sizeText(path)),
        remove,
      );
      row.addEventListener("click", (event) => {
        if (!clicked(row) || (event.target as HTMLElement).closest("button, input")) return;
        if (event.shiftKey && anchor && item.paths.includes(anchor)) {
          const [a, b] = [item.paths.indexOf(anchor), item.paths.indexOf(path)].sort((x, y) => x - y);
          item.paths.slice(a, b + 1).forEach((entry) => selection.add(entry));
        } else if (selection.has(path)) {
          selection.delete(path);
          anchor = path;
        } else {
          selection.add(path);
          anchor = path;
        }
        draw();
      });
      menuOn(row, () => {
        if (!selection.has(path)) {
          selection.clear();
          selection.add(path);
          anchor = path;
          draw();
        }
        openMenu(item, item.paths.filter((entry) => selection.has(entry)));
      });
      dragSource(
        row,
        () => (selection.has(path) ? item.paths.filter((entry) => selection.has(entry)) : [path]),
        () => {
          if (!selection.has(path)) {
            selection.clear();
            selection.add(path);
          }
        },
      );
      rows.append(row);
    }
    panel.append(head, columns, rows);
    return panel;
  }

  // Places the open pile's panel beside the pile and the pet, inside the
  // work area. It is worked out relative to the pet's cell, so the window
  // moving around the pet cannot move the panel by a rounding. Its rectangle
  // is reported only once it is placed: the host fits the window to what is
  // reported, and a panel reported where it first lands would pull the
  // window one way and the placed one back.
  function placeOpenPanel(pile: HTMLElement, index: number): void {
    const top = pile.querySelector<HTMLElement>(".pile-top");
    const panel = pile.querySelector<HTMLElement>(".panel");
    if (!top || !panel) return;
    const { origin, work, pet } = geometry;
    const place = pilePlace(index);
    const pileBox = {
      x: place.x - origin.x,
      y: place.y - origin.y,
      width: top.offsetWidth || 64,
      height: top.offsetHeight || 80,
    };
    const bodyBox = {
      x: pet.body.x * pet.width,
      y: pet.body.y * pet.height,
      width: pet.body.width * pet.width,
      height: pet.body.height * pet.height,
    };
    const x1 = Math.min(bodyBox.x, pileBox.x);
    const y1 = Math.min(bodyBox.y, pileBox.y);
    const union = {
      x: x1,
      y: y1,
      width: Math.max(bodyBox.x + bodyBox.width, pileBox.x + pileBox.width) - x1,
      height: Math.max(bodyBox.y + bodyBox.height, pileBox.y + pileBox.height) - y1,
    };
    const box = placePanel(union, { ...work, x: work.x - origin.x, y: work.y - origin.y });
    panel.style.left = `${box.x - pileBox.x}px`;
    panel.style.top = `${box.y - pileBox.y}px`;
    panel.style.width = `${box.width}px`;
    panel.style.maxHeight = `${box.height}px`;
    panel.classList.add("placed");
  }

  function draw(): void {
    if (!list.state.items.length) notice.textContent = "";
    if (openId && !list.state.items.some((item) => item.id === openId)) openId = null;
    piles.replaceChildren();
    list.state.items.forEach((item, index) => {
      const place = pilePlace(index);
      const pile = element("div", "pile");
      pile.dataset.id = item.id;
      if (item.snippet) pile.dataset.phone = "true";
      pile.style.left = `${place.x}px`;
      pile.style.top = `${place.y}px`;
      const top = element("button", "pile-top");
      top.type = "button";
      top.title = item.paths.join("\n");
      top.setAttribute(
        "aria-label",
        item.paths.length > 1 ? plural("files.heldCount", item.paths.length, { n: item.paths.length }) : item.name,
      );
      const kinds = [...new Set(item.paths.map(kindOf))].slice(0, 3);
      const sheets = Math.min(3, item.paths.length);
      for (let i = 0; i < sheets; i += 1) top.append(element("span", `sheet kind-icon kind-${kinds[i % kinds.length]}`));
      top.append(
        element("span", "count", String(item.paths.length)),
        element(
          "span",
          "file-name",
          item.paths.length === 1 ? item.name : plural("files.count", item.paths.length, { n: item.paths.length }),
        ),
      );
      top.addEventListener("click", () => {
        if (!clicked(top)) return;
        openId = openId === item.id ? null : item.id;
        selection.clear();
        anchor = null;
        draw();
      });
      dragSource(top, () => item.paths);
      menuOn(top, () => openMenu(item, item.paths));
      const remove = element("button", "pile-remove", "×");
      remove.type = "button";
      remove.title = t("files.remove");
      remove.addEventListener("click", () => removePaths(item, item.paths));
      pile.append(top, remove);
      if (item.id === openId) {
        pile.classList.add("expanded");
        pile.append(buildPanel(item));
      }
      piles.append(pile);
      describe(item.paths);
    });
    placementPending = false;
    placeOpen();
    placeNotice();
    reportRegions();
  }

  function placeOpen(): void {
    [...piles.querySelectorAll<HTMLElement>(".pile")].forEach((pile, index) => {
      if (pile.classList.contains("expanded")) placeOpenPanel(pile, index);
    });
  }

  // A new geometry moves what is drawn instead of drawing it again, so a
  // pressed or dragged pile keeps its element. The panel waits for the
  // button's release or the drag's end, as it would jump under the pointer.
  function relayout(): void {
    piles.querySelectorAll<HTMLElement>(".pile").forEach((pile, index) => {
      const place = pilePlace(index);
      pile.style.left = `${place.x}px`;
      pile.style.top = `${place.y}px`;
    });
    if (buttonDown || dragging) placementPending = true;
    else placeOpen();
    placeCard();
    placeNotice();
    reportRegions();
  }

  function runPendingPlacement(): void {
    if (!placementPending) return;
    placementPending = false;
    placeOpen();
    placeNotice();
    reportRegions();
  }

  // The page redraws often; the host hears only of a change.
  function reportRegions(): void {
    const regions: Box[] = [];
    const add = (node: Element | null) => {
      if (!node) return;
      const r = node.getBoundingClientRect();
      if (r.width > 0 && r.height > 0) regions.push({ x: r.left, y: r.top, width: r.width, height: r.height });
    };
    piles.querySelectorAll(".pile-top, .panel, .pile-remove, .count").forEach(add);
    if (notice.textContent) add(notice);
    if (!card.hidden) add(card);
    const report = { regions, origin: geometry.origin, open: openId !== null };
    const key = JSON.stringify(report);
    if (key === lastReport) return;
    lastReport = key;
    host.invoke("lab_regions", report).catch(() => {
      if (lastReport === key) lastReport = null;
    });
  }

  function receive(paths: string[], x: number, y: number, snippet: boolean): string | null {
    const target =
      list.state.items.find((_, index) => {
        const place = pilePlace(index);
        return Math.hypot(place.x + 32 - x, place.y + 32 - y) < 80;
      }) ?? list.state.items[0];
    const added = list.add(paths, snippet);
    if (!added.length) {
      showNotice(t("files.already"));
      return null;
    }
    if (!snippet) host.invoke("tips_used", { feature: "file-transfer" }).catch(() => undefined);
    const ids = [...(target ? [target.id] : []), ...added.map((item) => item.id)];
    const result = ids.length > 1 ? list.merge(ids) : ids[0];
    openId = null;
    selection.clear();
    anchor = null;
    commit();
    return result;
  }

  host.listen<{ paths: string[]; x: number; y: number; blocked: number; blockedReason: string | null }>(
    "lab-drop",
    (drop) => {
      if (drop.paths.length) receive(drop.paths, drop.x, drop.y, false);
      if (drop.blocked > 0) showCard(drop.blockedReason === "appDataOff" ? "appDataOff" : "appDataDenied");
    },
  );
  host.listen<{ active: boolean; x: number; y: number }>("lab-hover", (hover) => {
    cue.hidden = !hover.active;
    if (hover.active) {
      cue.style.left = `${Math.max(10, Math.min(hover.x - 52, window.innerWidth - 10 - cue.offsetWidth))}px`;
      cue.style.top = `${Math.max(8, hover.y - 48)}px`;
    }
  });
  host.listen<boolean>("lab-expand", (open) => {
    openId = open ? (list.state.items[0]?.id ?? null) : null;
    selection.clear();
    draw();
  });
  host.listen("lab-collapse", () => {
    if (dragging || openId === null) return;
    openId = null;
    draw();
  });
  host.listen<Geometry>("lab-layout", (next) => {
    const merged = { ...geometry, ...next };
    if (JSON.stringify(merged) === JSON.stringify(geometry)) return;
    geometry = merged;
    // The host may have dropped the regions it had (a new pet size).
    lastReport = null;
    relayout();
  });
  host.listen<{ left: boolean }>("lab-pointer", (pointer) => {
    buttonDown = pointer.left;
    if (!pointer.left) {
      cue.hidden = true;
      delete document.body.dataset.filePressed;
      runPendingPlacement();
    }
  });
  // Files dragged over the window are the host's to take (lab-drop); the
  // web view must neither refuse them nor open them as a page.
  const takeFiles = (event: DragEvent) => {
    if (event.dataTransfer?.types.includes("Files")) event.preventDefault();
  };
  document.addEventListener("dragover", takeFiles);
  document.addEventListener("drop", takeFiles);
  document.addEventListener("keydown", (event) => {
    const item = list.state.items.find((entry) => entry.id === openId);
    if (event.key === "Escape") {
      if (!card.hidden) hideCard();
      else openId = null;
      selection.clear();
      draw();
    } else if (item && (event.ctrlKey || event.metaKey) && event.key.toLowerCase() === "a") {
      event.preventDefault();
      item.paths.forEach((path) => selection.add(path));
      draw();
    } else if (item && selection.size && (event.key === "Delete" || event.key === "Backspace")) {
      removePaths(item, [...selection]);
    }
  });
  document.addEventListener("pointerdown", (event) => {
    if (openId && !(event.target as HTMLElement).closest?.(".pile")) {
      openId = null;
      selection.clear();
      draw();
    }
  });

  if (list.state.items.length > 1) {
    list.merge(list.state.items.map((item) => item.id));
    commit();
  }
  draw();
  return { receive, list };
}

// A 48 by 56 picture of the first file with the count, as PNG bytes.
async function previewBytes(paths: string[]): Promise<number[]> {
  const canvas = document.createElement("canvas");
  canvas.width = 48;
  canvas.height = 56;
  const context = canvas.getContext("2d");
  if (context) {
    context.fillStyle = "#f4f1ea";
    context.strokeStyle = "#56664d";
    context.fillRect(3, 3, 40, 42);
    context.strokeRect(3.5, 3.5, 39, 41);
    if (paths.length > 1) {
      context.fillStyle = "#56664d";
      context.beginPath();
      context.arc(37, 43, 10, 0, Math.PI * 2);
      context.fill();
      context.fillStyle = "#ffffff";
      context.font = "bold 10px sans-serif";
      context.textAlign = "center";
      context.fillText(paths.length > 99 ? "99+" : String(paths.length), 37, 46);
    }
  }
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/png"));
  if (!blob) throw new Error("no preview");
  return [...new Uint8Array(await blob.arrayBuffer())];
}
