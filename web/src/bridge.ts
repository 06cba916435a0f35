// The one way page code talks to the host: commands go out through the web
// view's script message handler, events come in through window.__TOVEL__.

interface HostMessageHandler {
  postMessage(text: string): Promise<unknown>;
}

interface HostEventSink {
  event(name: string, payload: unknown): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tovel?: HostMessageHandler } };
    __TOVEL__?: HostEventSink;
  }
}

// Calls a host command. Resolves with the command's value; rejects with the
// host's failure value (normally a text the page shows unchanged), or with an
// Error when the bridge itself is missing or answers something unreadable.
export async function invoke<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = window.webkit?.messageHandlers?.tovel;
  if (!handler) {
    throw new Error(`host bridge unavailable: cannot call "${name}" outside the Tovel window`);
  }
  const reply = await handler.postMessage(JSON.stringify({ cmd: name, args }));
  const answer = readReply(reply);
  if (!answer) {
    throw new Error(`malformed reply from the host for "${name}"`);
  }
  if (!answer.ok) throw answer.value;
  return answer.value as T;
}

// Sends an event to every window (this one included) through the host, which
// also hands it to its own listeners. Resolves once the host has taken it.
export async function emit(event: string, payload: unknown = null): Promise<void> {
  const handler = window.webkit?.messageHandlers?.tovel;
  if (!handler) {
    throw new Error(`host bridge unavailable: cannot send "${event}" outside the Tovel window`);
  }
  const answer = readReply(await handler.postMessage(JSON.stringify({ emit: event, payload })));
  if (!answer) throw new Error(`malformed reply from the host for event "${event}"`);
  if (!answer.ok) throw answer.value;
}

// The host answers with a JSON text {"ok": bool, "value": ...}.
function readReply(reply: unknown): { ok: boolean; value: unknown } | null {
  if (typeof reply !== "string") return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(reply);
  } catch {
    return null;
  }
  if (typeof parsed !== "object" || parsed === null) return null;
  const { ok, value } = parsed as { ok?: unknown; value?: unknown };
  if (typeof ok !== "boolean") return null;
  return { ok, value };
}

type Handler = (payload: unknown) => void;

// Each registration is its own entry, so the same function listened twice
// runs twice and each unlisten removes only its own registration.
const listeners = new Map<string, { handler: Handler }[]>();

// Registers a handler for a host event; returns the function that removes it.
export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  const entry = { handler: handler as Handler };
  const list = listeners.get(event) ?? [];
  list.push(entry);
  listeners.set(event, list);
  return () => {
    const current = listeners.get(event);
    if (!current) return;
    const index = current.indexOf(entry);
    if (index >= 0) current.splice(index, 1);
    if (current.length === 0) listeners.delete(event);
  };
}

// Runs the handlers of one event in registration order. A snapshot is taken
// first so handlers that listen or unlisten while running do not disturb this
// delivery; a throwing handler is reported and the rest still run.
function deliver(name: string, payload: unknown): void {
  const list = listeners.get(name);
  if (!list) return;
  for (const { handler } of [...list]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(`handler of host event "${name}" failed:`, error);
    }
  }
}

window.__TOVEL__ = { event: deliver };
