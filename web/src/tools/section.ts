// The tools section of the settings: the tool cards that outside agents
// delivered, the catalogue tools already taken, and (under "advanced") the
// user's own MCP servers with the tool uses allowed for good. Every rule on
// names and addresses is the host's; the page shows what it refuses.
import "./tools.css";
import { plural, t } from "../i18n/language";
import { failureText } from "../i18n/failures";
import { catalogEntry, catalogText, type CatalogEntry } from "./catalog";

export interface ToolsSectionOptions {
  doc: Document;
  container: HTMLElement;
  invoke: <T>(name: string, args?: Record<string, unknown>) => Promise<T>;
  listen: <T>(event: string, handler: (payload: T) => void) => () => void;
  inApp: boolean;
}

export interface ToolsSection {
  readonly element: HTMLElement;
  // Loads the catalogue list, then the servers and grants; rejects with the
  // first failure and leaves what it did not reach as it was.
  reload(): Promise<void>;
}

// One entry of the `tool_cards` reply: a waiting card when it has a ticket,
// else a catalogue tool.
type Entry = Record<string, unknown>;
// Server and grant records are kept exactly as the host sent them, so that
// they go back unchanged.
type Server = Record<string, unknown>;
type Grant = { server?: Server; tool?: unknown } & Record<string, unknown>;
interface Config {
  servers: Server[];
  grants: Grant[];
  enabled: Server[];
}

const WEB_READ_TOOL = "web_read";

const isCard = (entry: Entry) => "ticket" in entry;

function records<T extends object>(value: unknown): T[] {
  return Array.isArray(value) ? value.filter((item): item is T => typeof item === "object" && item !== null) : [];
}

// A reply object, also when the host hands it over as its JSON text.
function replyObject(reply: unknown): Record<string, unknown> {
  const value = typeof reply === "string" ? JSON.parse(reply) : reply;
  return typeof value === "object" && value !== null ? value : {};
}

function readEntries(reply: unknown): Entry[] {
  const value = replyObject(reply);
  return [...records<Entry>(value.pending), ...records<Entry>(value.tools)];
}

function readConfig(reply: unknown): Config {
  const value = replyObject(reply);
  return { servers: records(value.servers), grants: records(value.grants), enabled: records(value.enabled) };
}

const text = (value: unknown) => (typeof value === "string" ? value : "");

class Section implements ToolsSection {
  readonly element: HTMLElement;
  private entries: Entry[] = [];
  private opening: Promise<void> | null = null;
  private cardsRun = 0;
  private configRun = 0;
  private readonly list: HTMLElement;
  private readonly listStatus: HTMLElement;
  private readonly servers: HTMLElement;
  private readonly grants: HTMLElement;
  private readonly status: HTMLElement;
  // What this session learnt of each server by name: added and off,
  // being reached, reached with its tools, or why it could not be.
  private readonly outcomes = new Map<string, string>();
  private readonly outcomeRuns = new Map<string, number>();
  private outcomeRun = 0;
  private config: Config = { servers: [], grants: [], enabled: [] };
  private readonly name: HTMLInputElement;
  private readonly url: HTMLInputElement;
  private readonly args: HTMLTextAreaElement;

  constructor(private readonly options: ToolsSectionOptions) {
    const doc = options.doc;
    this.element = this.node("div", "tools-section");

    const note = this.node("p", "ai-note", t("settings.toolsNote"));
    // The hub's pet block opens the tool-finding skill pop-over for any
    // control that carries this mark.
    const find = this.button("tools.find", "tools-find");
    find.dataset.findTool = "";

    this.list = this.node("div", "tools-list");
    this.listStatus = this.statusLine("tools-list-status");

    const advanced = doc.createElement("details");
    advanced.className = "tools-advanced";
    const summary = this.node("summary", "", t("tools.advanced"));
    this.servers = this.node("div", "tools-servers");
    this.name = doc.createElement("input");
    this.name.type = "text";
    this.name.className = "tools-name";
    this.url = doc.createElement("input");
    this.url.type = "text";
    this.url.className = "tools-url";
    this.args = doc.createElement("textarea");
    this.args.className = "tools-args";
    this.args.rows = 3;
    const add = this.button("tools.add", "tools-add");
    add.addEventListener("click", () => void this.add());
    const form = this.node("div", "tools-form");
    form.append(
      this.field("tools.name", this.name),
      this.field("tools.url", this.url),
      this.field("tools.args", this.args),
      add,
    );
    this.grants = this.node("div", "tools-grants");
    advanced.append(summary, this.servers, form, this.node("h4", "tools-heading", t("tools.alwaysAllow")), this.grants);

    this.status = this.statusLine("tools-status");
    this.element.append(note, find, this.list, this.listStatus, advanced, this.status);
    this.renderConfig({ servers: [], grants: [], enabled: [] });

    // The section sits inside the settings form: its fields must neither
    // count as edits of the assistant settings nor submit that form.
    for (const type of ["input", "change"]) this.element.addEventListener(type, (event) => event.stopPropagation());
    this.element.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && event.target instanceof HTMLInputElement) event.preventDefault();
    });
    options.container.append(this.element);

    // Opening the settings loads the section again, and so does the section
    // coming into view; these loads keep their failures quiet.
    for (const event of ["settings-section", "companion-open", "guide-open"]) {
      options.listen(event, () => this.opened());
    }
    let shown = false;
    const seen = () => {
      const now = this.element.isConnected && this.element.closest("[hidden]") === null;
      if (now && !shown) this.opened();
      shown = now;
    };
    new MutationObserver(seen).observe(options.doc, { subtree: true, attributes: true, attributeFilter: ["hidden"] });
    seen();
  }

  // One quiet load for the openings that come together (an event that
  // also shows the settings block).
  private opened(): void {
    this.opening ??= this.reload()
      .catch(() => {})
      .finally(() => {
        this.opening = null;
      });
  }

  async reload(): Promise<void> {
    await this.loadCards();
    const run = ++this.configRun;
    const config = this.options.inApp ? readConfig(await this.options.invoke("external_config")) : readConfig(null);
    if (run === this.configRun) this.renderConfig(config);
  }

  // ---- the catalogue list ----

  // Outside the program there is no host to ask, and the list stays empty.
  private async loadCards(): Promise<void> {
    if (!this.options.inApp) return;
    const run = ++this.cardsRun;
    const entries = readEntries(await this.options.invoke("tool_cards"));
    if (run !== this.cardsRun) return;
    this.entries = entries;
    this.renderCards();
  }

  private renderCards(): void {
    const known = (entry: Entry) => catalogEntry(entry.id) !== undefined;
    const cards = this.entries.filter((entry) => isCard(entry) && known(entry));
    const tools = this.entries.filter((entry) => !isCard(entry) && known(entry));
    this.list.replaceChildren(
      ...cards.map((entry) => this.card(entry, catalogEntry(entry.id)!)),
      ...tools.map((entry) => this.toolRow(entry, catalogEntry(entry.id)!)),
    );
  }

  private card(entry: Entry, tool: CatalogEntry): HTMLElement {
    const box = this.node("article", "tools-card");
    box.dataset.ticket = text(entry.ticket);
    const facts = this.options.doc.createElement("dl");
    const fact = (label: string, value: string) =>
      facts.append(this.node("dt", "", t(label)), this.node("dd", "", value));
    fact("toolCard.use", catalogText(tool, "use"));
    fact("toolCard.data", catalogText(tool, "data"));
    fact("toolCard.account", t(tool.auth === "bearer" ? "toolCard.needsKey" : "toolCard.noAccount"));
    box.append(this.node("span", "tools-badge", t("toolCard.new")), this.node("h4", "", catalogText(tool, "name")), facts);
    const reason = text(entry.reason);
    if (reason !== "") box.append(this.node("p", "tools-why", t("toolCard.why", { reason })));

    let key: HTMLInputElement | null = null;
    if (tool.auth === "bearer") {
      key = this.options.doc.createElement("input");
      key.type = "password";
      key.className = "tools-key";
      key.autocomplete = "off";
      key.placeholder = t("toolCard.pasteKey");
      key.setAttribute("aria-label", t("toolCard.enterKey"));
      box.append(this.field("toolCard.tavilyKey", key));
    }
    const enable = this.button("tools.enable", "tools-primary");
    const discard = this.button("toolCard.discard", "");
    const buttons = [enable, discard];
    const decide = (accept: boolean) => {
      const typed = accept && key && key.value !== "" ? key.value : null;
      void this.act(buttons, key, () =>
        this.options.invoke("decide_tool_card", { ticket: entry.ticket, enable: accept, key: typed }),
      );
    };
    enable.addEventListener("click", () => decide(true));
    discard.addEventListener("click", () => decide(false));
    box.append(this.row(...buttons));
    return box;
  }

  private toolRow(entry: Entry, tool: CatalogEntry): HTMLElement {
    const on = entry.enabled === true;
    const box = this.node("div", "tools-tool");
    box.dataset.id = tool.id;
    const about = this.node("div", "tools-about");
    about.append(
      this.node("strong", "", catalogText(tool, "name")),
      this.node("small", "", on ? catalogText(tool, "use") : t("toolCard.disabled")),
    );
    const toggle = this.button(on ? "tools.disable" : "tools.enable", "");
    const remove = this.button("toolCard.delete", "");
    const buttons = [toggle, remove];
    const manage = (action: "enable" | "disable" | "delete") =>
      void this.act(buttons, null, () => this.options.invoke("manage_catalog_tool", { id: tool.id, action }));
    toggle.addEventListener("click", () => manage(on ? "disable" : "enable"));
    remove.addEventListener("click", () => manage("delete"));
    box.append(about, this.row(...buttons));
    return box;
  }

  // One card or tool button: only its own buttons wait for the answer.
  private async act(buttons: HTMLButtonElement[], key: HTMLInputElement | null, work: () => unknown): Promise<void> {
    for (const button of buttons) button.disabled = true;
    try {
      await work();
      // A failed reload leaves the list as it was; the decision stands.
      await this.loadCards().catch(() => {});
      if (key) key.value = "";
      this.listStatus.textContent = t("toolCard.done");
    } catch (error) {
      this.listStatus.textContent = failureText(error);
    } finally {
      for (const button of buttons) button.disabled = false;
    }
  }

  // ---- servers and grants ----

  private renderConfig(config: Config): void {
    this.config = config;
    const blocks: HTMLElement[] = [];
    for (const server of config.servers) {
      const name = text(server.name);
      const on = config.enabled.some((entry) => entry.name === server.name);
      const toggle = this.button(on ? "tools.disable" : "tools.enable", "");
      toggle.addEventListener("click", () => void this.switchServer(server, !on));
      const remove = this.button("common.remove", "");
      remove.addEventListener("click", () => {
        this.outcomeRuns.set(name, ++this.outcomeRun);
        this.outcomes.delete(name);
        void this.change("set_mcp", { server, remove: true });
      });
      // The server's two rows and what became of it form one block, drawn
      // as one entry: the name over its address, both buttons beside them.
      const block = this.node("div", "tools-server");
      block.append(
        this.row(this.node("span", "tools-server-name", name), toggle),
        this.row(this.node("span", "tools-server-address", `${name} · ${text(server.url)}`), remove),
      );
      const outcome = this.outcomes.get(name);
      if (outcome !== undefined) {
        const line = this.statusLine("tools-server-outcome");
        line.textContent = outcome;
        block.append(line);
      }
      blocks.push(block);
    }
    this.servers.replaceChildren(...blocks);

    if (config.grants.length === 0) {
      this.grants.replaceChildren(this.node("p", "tools-empty", t("tools.noGrants")));
      return;
    }
    this.grants.replaceChildren(
      ...config.grants.map((grant) => {
        const server = (typeof grant.server === "object" && grant.server !== null ? grant.server : {}) as Server;
        const what = grant.tool === WEB_READ_TOOL ? text(server.url) : text(grant.tool);
        const revoke = this.button("tools.revoke", "");
        revoke.addEventListener("click", () => void this.change("revoke_tool", { grant }));
        return this.row(this.node("span", "tools-grant", `${text(server.name)} / ${what}`), revoke);
      }),
    );
  }

  // The server the form describes: name and address trimmed, one argument
  // per non-empty line, the lines themselves as typed.
  private typedServer(): Server {
    return {
      name: this.name.value.trim(),
      url: this.url.value.trim(),
      args: this.args.value.split("\n").filter((line) => line !== ""),
    };
  }

  // A server, form or grant button: saved, then everything is loaded again.
  // True once the change is saved.
  private async change(command: string, args: Record<string, unknown>): Promise<boolean> {
    try {
      await this.options.invoke(command, args);
    } catch (error) {
      this.status.textContent = failureText(error);
      return false;
    }
    this.status.textContent = t("settings.saved");
    try {
      await this.reload();
    } catch (error) {
      this.status.textContent = failureText(error);
    }
    return true;
  }

  // A server added (or replaced) is off until the user switches it on, and
  // only then is it started or reached.
  private async add(): Promise<void> {
    const server = this.typedServer();
    const name = text(server.name);
    this.outcomeRuns.set(name, ++this.outcomeRun);
    if (!(await this.change("set_mcp", { server, remove: false }))) return;
    this.setOutcome(name, t("tools.addedOff"));
  }

  // Switched on, the server is reached at once, so that the user learns
  // here, not in a chat, whether it answers and how many tools it offers.
  private async switchServer(server: Server, on: boolean): Promise<void> {
    const name = text(server.name);
    const run = ++this.outcomeRun;
    this.outcomeRuns.set(name, run);
    this.outcomes.delete(name);
    if (!(await this.change("enable_mcp", { server, enabled: on })) || !on) return;
    this.setOutcome(name, t("tools.probing"));
    let outcome: string;
    try {
      const reply = (await this.options.invoke("probe_mcp", { server })) as { tools?: unknown } | null;
      const count = typeof reply?.tools === "number" ? reply.tools : 0;
      outcome = plural("tools.reached", count, { n: count });
    } catch (error) {
      outcome = t("tools.unreached", { reason: failureText(error) });
    }
    // A later switch, addition or removal has its own word.
    if (this.outcomeRuns.get(name) === run) this.setOutcome(name, outcome);
  }

  private setOutcome(name: string, outcome: string): void {
    this.outcomes.set(name, outcome);
    this.renderConfig(this.config);
  }

  // ---- small builders ----

  private node(tag: string, className: string, content?: string): HTMLElement {
    const node = this.options.doc.createElement(tag);
    if (className) node.className = className;
    if (content !== undefined) node.textContent = content;
    return node;
  }

  private button(key: string, className: string): HTMLButtonElement {
    const button = this.node("button", className, t(key)) as HTMLButtonElement;
    button.type = "button";
    return button;
  }

  private row(...children: HTMLElement[]): HTMLElement {
    const row = this.node("div", "tools-row");
    row.append(...children);
    return row;
  }

  private field(key: string, control: HTMLElement): HTMLElement {
    const label = this.node("label", "ai-field");
    label.append(this.node("span", "", t(key)), control);
    return label;
  }

  private statusLine(className: string): HTMLElement {
    const line = this.node("p", className);
    line.setAttribute("role", "status");
    return line;
  }
}

export function mountToolsSection(options: ToolsSectionOptions): ToolsSection {
  return new Section(options);
}
