// The side-car as an MCP client under the conformance suite: the suite runs
// this with its server's address as the last argument. It starts the real
// side-car (TOVEL_SIDECAR), plays the program around it on its standard
// streams, and plays a model service that calls the server's first tool
// once and then answers. One chat turn, then it exits: 0 when the turn
// ended well and the tool, if there was one, gave a result.
import { spawn } from 'node:child_process';
import http from 'node:http';
import readline from 'node:readline';

const serverUrl = process.argv.at(-1);
const sidecarPath = process.env.TOVEL_SIDECAR;
if (!sidecarPath || !serverUrl) {
  console.error('usage: TOVEL_SIDECAR=<side-car> node client.mjs <server url>');
  process.exit(2);
}

// Plain values for the properties a tool's schema asks for.
function argumentsFor(schema) {
  const values = {};
  let number = 2;
  for (const [name, property] of Object.entries(schema?.properties ?? {})) {
    const type = Array.isArray(property?.type) ? property.type[0] : property?.type;
    if (type === 'number' || type === 'integer') values[name] = number++;
    else if (type === 'boolean') values[name] = true;
    else if (type === 'string') values[name] = 'conformance';
    else if (type === 'array') values[name] = [];
    else if (type === 'object') values[name] = {};
  }
  return values;
}

function completionStream(response, chunks) {
  response.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
  for (const chunk of chunks) response.write(`data: ${JSON.stringify({ choices: [{ index: 0, ...chunk }] })}\n\n`);
  response.end('data: [DONE]\n\n');
}

// What the tool gave back, as the model heard it; null until it was called.
let toolResult = null;
let offeredTool = null;

const model = http.createServer((request, response) => {
  let body = '';
  request.on('data', (chunk) => { body += chunk; });
  request.on('end', () => {
    const asked = JSON.parse(body);
    const heard = (asked.messages ?? []).find((message) => message.role === 'tool');
    const tool = (asked.tools ?? []).find((entry) => /^s\d+_/.test(entry.function?.name ?? ''));
    if (heard) {
      toolResult = typeof heard.content === 'string' ? heard.content : JSON.stringify(heard.content);
      completionStream(response, [{ delta: { content: 'Done.' }, finish_reason: 'stop' }]);
    } else if (tool) {
      offeredTool = tool.function.name;
      const call = { index: 0, id: 'call-1', type: 'function',
        function: { name: offeredTool, arguments: JSON.stringify(argumentsFor(tool.function.parameters)) } };
      completionStream(response, [{ delta: { tool_calls: [call] } }, { delta: {}, finish_reason: 'tool_calls' }]);
    } else {
      completionStream(response, [{ delta: { content: 'No tools here.' }, finish_reason: 'stop' }]);
    }
  });
});
await new Promise((resolve) => model.listen(0, '127.0.0.1', resolve));
const modelUrl = `http://127.0.0.1:${model.address().port}/v1`;

const sidecar = spawn(sidecarPath, [], { stdio: ['pipe', 'pipe', 'pipe'] });
// Passed on, and kept: a sanitizer build of the side-car reports its faults
// there without failing the turn.
let sidecarErrors = '';
sidecar.stderr.on('data', (chunk) => {
  sidecarErrors += chunk;
  process.stderr.write(chunk);
});
const send = (message) => sidecar.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', ...message })}\n`);
const answers = new Map();
const hostAnswers = { 'host.mcpConnection': {}, 'host.authorize': true };

readline.createInterface({ input: sidecar.stdout }).on('line', (line) => {
  let message;
  try { message = JSON.parse(line); } catch { return; }
  if (message.method && message.id !== undefined) {
    send({ id: message.id, result: hostAnswers[message.method] ?? null });
  } else if (!message.method && answers.has(message.id)) {
    answers.get(message.id)(message);
  }
});

function call(id, method, params) {
  return new Promise((resolve) => {
    answers.set(id, resolve);
    send({ id, method, params });
  });
}

const protocol = 'openai-completions';
const initialized = await call(0, 'initialize', {
  service: 'custom', baseUrl: modelUrl, model: 'main-model', apiKey: 'sk-conformance', protocol,
  canSee: false, visionModel: '', fallbacks: [], search: null, dailyLimit: 0, meterUsage: false,
  hostClock: true, locale: 'en',
  toolCheck: { baseUrl: modelUrl, model: 'main-model', protocol, status: 'yes' },
});
const turn = initialized.result === undefined ? initialized : await call(1, 'chat', {
  text: 'Use the tool.', token: 'turn-1', topic: 1, timeNote: '', history: [],
  mcpServers: [{ name: 'Conformance', url: serverUrl, args: [] }],
  remindersEnabled: false, memoryEnabled: false, libraryEnabled: false,
  sections: { profile: '', user: '', notes: '', catalog: '' },
  pet: { displayName: 'Motu', description: 'a round cat', personality: null },
  forceSearch: false, petActions: [],
});

sidecar.stdin.end();
const exitCode = await new Promise((resolve) => sidecar.on('close', resolve));
model.close();

let failure = null;
if (exitCode !== 0) failure = `the side-car ended with ${exitCode}`;
else if (sidecarErrors.includes('Sanitizer')) failure = 'the side-car reported a fault';
else if (turn.result === undefined) failure = `the turn failed: ${JSON.stringify(turn.error ?? turn)}`;
else if (offeredTool && toolResult === null) failure = `${offeredTool} was offered but never called`;
else if (toolResult?.startsWith('Error:')) failure = `${offeredTool} failed: ${toolResult}`;
if (failure) {
  console.error(failure);
  process.exit(1);
}
console.log(offeredTool ? `${offeredTool}: ${toolResult}` : 'no tools offered');
