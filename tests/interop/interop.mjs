// Drives qelt-mcp with the official MCP TypeScript SDK client, over stdio and
// over the SDK's streamable HTTP transport: connect, list the tools, call
// every tool, close, and check that nothing is left running or open.
//
//   node interop.mjs /path/to/qelt-mcp /path/to/qelt_interop_seed
//
// The server opens its warehouse under a throw-away HOME, keyed from the
// Secret Service on the session bus (run under scripts/with-keyring.sh); the
// seed program tracks app 100 in it first, so the tools have an app to
// answer for.
// Any step that takes too long fails the run with a message (no hang).

import { spawn, spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { once } from "node:events";

import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";

const TOTAL_LIMIT_MS = 90_000;
const STEP_LIMIT_MS = 20_000;

const EXPECTED_TOOLS = [
  "qelt_review_analysis",
  "qelt_subscription_health",
  "qelt_conversion_funnel",
  "qelt_sync_status",
  "qelt_data_catalog",
  "qelt_downloads",
  "qelt_iap_catalog",
  "qelt_finance_reports",
];

const binary = process.argv[2];
const seed = process.argv[3];
if (!binary || !seed) {
  console.error("usage: node interop.mjs <path to qelt-mcp> <path to qelt_interop_seed>");
  process.exit(2);
}

const home = mkdtempSync(join(tmpdir(), "qelt-interop-"));
const serverEnv = {
  ...process.env,
  HOME: home,
  XDG_DATA_HOME: join(home, "data"),
  XDG_CONFIG_HOME: join(home, "config"),
  // No stand-in desktop app: a wake finds nothing to start, which is no error.
  PATH: "/usr/bin:/bin",
};

const children = [];
function cleanUp() {
  for (const child of children) {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  }
  rmSync(home, { recursive: true, force: true });
}

const watchdog = setTimeout(() => {
  console.error(`interop: FAILED, still running after ${TOTAL_LIMIT_MS / 1000} s`);
  cleanUp();
  process.exit(1);
}, TOTAL_LIMIT_MS);

function fail(message) {
  throw new Error(message);
}

async function step(name, promise) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${name}: no answer within ${STEP_LIMIT_MS / 1000} s`)), STEP_LIMIT_MS);
  });
  try {
    return await Promise.race([promise, limit]);
  } finally {
    clearTimeout(timer);
  }
}

// The session every transport must carry: handshake, list, every tool.
async function exercise(label, transport) {
  const client = new Client({ name: "korvani-interop", version: "1.0.0" });
  await step(`${label} connect`, client.connect(transport));
  const info = client.getServerVersion();
  if (info?.name !== "korvani" || info?.version !== "1.0.0") fail(`${label}: server info ${JSON.stringify(info)}`);

  const { tools } = await step(`${label} tools/list`, client.listTools());
  const names = tools.map((t) => t.name);
  if (JSON.stringify(names) !== JSON.stringify(EXPECTED_TOOLS)) fail(`${label}: tools ${JSON.stringify(names)}`);

  for (const name of EXPECTED_TOOLS) {
    const args = { appId: "100", periodDays: 7 };
    if (name === "qelt_sync_status") args.forceSync = true;
    const result = await step(`${label} ${name}`, client.callTool({ name, arguments: args }));
    if (result.isError) fail(`${label} ${name}: error result ${JSON.stringify(result)}`);
    const text = result.content?.[0]?.text;
    if (result.content?.length !== 1 || typeof text !== "string") fail(`${label} ${name}: ${JSON.stringify(result)}`);
    const record = JSON.parse(text);
    if (typeof record !== "object" || record === null) fail(`${label} ${name}: not a record: ${text}`);
  }

  // App Store ids sent as JSON numbers name the same app.
  const byNumber = await step(`${label} numeric appId`, client.callTool({ name: "qelt_downloads", arguments: { appId: 100 } }));
  if (JSON.parse(byNumber.content?.[0]?.text ?? "{}").app_id !== "100") fail(`${label}: numeric appId ${JSON.stringify(byNumber)}`);

  // A failing call comes back as a JSON-RPC error, and the session goes on.
  const refusals = [
    ["unknown tool", { name: "qelt_nope", arguments: { appId: "100" } }, /Unknown tool: qelt_nope/],
    ["unknown app", { name: "qelt_downloads", arguments: { appId: 999 } }, /Tracked apps: 100 \(Interop App\)/],
    ["wrong type", { name: "qelt_downloads", arguments: { periodDays: "abc" } }, /periodDays must be a number/],
  ];
  for (const [what, call, expected] of refusals) {
    let rejected = false;
    try {
      await step(`${label} ${what}`, client.callTool(call));
    } catch (e) {
      rejected = expected.test(String(e?.message));
      if (!rejected) throw e;
    }
    if (!rejected) fail(`${label}: ${what} was not refused`);
  }
  await step(`${label} ping`, client.ping());

  await step(`${label} close`, client.close());
  console.log(`interop: ${label} ok (${names.length} tools called)`);
}

async function overStdio() {
  const transport = new StdioClientTransport({ command: binary, args: [], env: serverEnv, stderr: "pipe" });
  let stderr = "";
  transport.stderr?.on("data", (d) => (stderr += d));
  let serverProcess;
  const started = transport.start.bind(transport);
  transport.start = async () => {
    await started();
    serverProcess = transport._process;  // to see how it ended
  };
  await exercise("stdio", transport);
  // Closing its input must end the server by itself, with status 0 (the
  // client would otherwise have had to signal it).
  if (serverProcess?.exitCode !== 0) {
    fail(`stdio: server ended with ${serverProcess?.exitCode} / ${serverProcess?.signalCode}: ${stderr}`);
  }
  if (stderr.trim()) console.log(`interop: stdio server said: ${stderr.trim()}`);
}

async function overHttp() {
  const server = spawn(binary, ["--http", "--port", "0"], { env: serverEnv, stdio: ["ignore", "ignore", "pipe"] });
  children.push(server);
  let stderr = "";
  const url = await step(
    "http listen",
    new Promise((resolve, reject) => {
      server.stderr.on("data", (d) => {
        stderr += d;
        const m = /qelt-mcp http listening on (http:\/\/127\.0\.0\.1:\d+\/mcp)/.exec(stderr);
        if (m) resolve(m[1]);
      });
      server.once("exit", (code) => reject(new Error(`http server exited (${code}): ${stderr}`)));
    }),
  );
  await exercise("http", new StreamableHTTPClientTransport(new URL(url)));
  server.kill("SIGTERM");
  await step("http server stop", once(server, "close"));
}

try {
  const seeded = spawnSync(seed, ["100", "Interop App"], { env: serverEnv, encoding: "utf8", timeout: STEP_LIMIT_MS });
  if (seeded.status !== 0) fail(`seed: ${seeded.status} ${seeded.error ?? ""} ${seeded.stderr}`);
  await overStdio();
  await overHttp();
} catch (e) {
  console.error(`interop: FAILED: ${e?.stack ?? e}`);
  cleanUp();
  process.exit(1);
}
cleanUp();
clearTimeout(watchdog);

// Nothing of the sessions may keep the process alive (a socket, a child):
// Node exits by itself before this unreferenced timer fires, or it reports.
setTimeout(() => {
  console.error(`interop: FAILED: still open after close: ${process.getActiveResourcesInfo().join(", ")}`);
  process.exit(1);
}, 5000).unref();
