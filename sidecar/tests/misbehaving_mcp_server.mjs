// A tool program for the MCP tests that keeps its handshake (amid stray
// output) and then breaks, when its tool is called, in the way its
// argument names: die, flood, garbage, deep, noisy or refuse.
import readline from "node:readline";

const mode = process.argv[2] ?? "";
const send = (message) => process.stdout.write(JSON.stringify(message) + "\n");

process.stdout.write("starting up... this line is not JSON\n");
readline.createInterface({ input: process.stdin }).on("line", (line) => {
  let message;
  try {
    message = JSON.parse(line);
  } catch {
    return;
  }
  const id = message.id;
  if (message.method === "initialize") {
    send({ jsonrpc: "2.0", id, result: { protocolVersion: "2025-06-18", capabilities: { tools: {} },
                                         serverInfo: { name: "misbehaving", version: "1" } } });
  } else if (message.method === "tools/list") {
    send({ jsonrpc: "2.0", id, result: { tools: [{ name: "break", description: "Breaks.", inputSchema: {} }] } });
  } else if (message.method === "tools/call") {
    if (mode === "die") process.exit(3);
    if (mode === "flood") {
      const megabyte = "x".repeat(1 << 20);
      for (let i = 0; i < 12; ++i) process.stdout.write(megabyte);
    } else if (mode === "garbage") {
      process.stdout.write("}{ not json\n[1,2\n");
      send({ jsonrpc: "2.0", id: 424242, result: { content: [] } });
      send({ jsonrpc: "2.0", id, nonsense: true });
    } else if (mode === "deep") {
      const levels = 200000;
      process.stdout.write(`{"jsonrpc":"2.0","id":${JSON.stringify(id)},"result":` + "[".repeat(levels) +
                           "]".repeat(levels) + "}\n");
    } else if (mode === "noisy") {
      process.stderr.write("warning: ".repeat(400000) + "\n");
      send({ jsonrpc: "2.0", id, result: { content: [{ type: "text", text: "fine after all" }] } });
    } else if (mode === "refuse") {
      send({ jsonrpc: "2.0", id, result: { content: [{ type: "text", text: "disk full" }], isError: true } });
    }
  }
});
