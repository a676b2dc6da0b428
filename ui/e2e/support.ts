// Shared pieces of the browser tests: a loopback server for the built page, Debian's chromium with
// a fresh profile, and a stand-in for the native bridge injected before the page's script runs.
import { createServer, type Server, type ServerResponse } from "node:http";
import { existsSync, mkdtempSync, readFileSync, rmSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, extname, join, normalize, resolve } from "node:path";
import type { AddressInfo } from "node:net";
import { chromium, type BrowserContext, type Page } from "playwright-core";

const UI = resolve(import.meta.dirname, "..");
const DIST = join(UI, "dist");
const FIXTURES = join(import.meta.dirname, "fixtures");
/** Where the stand-in bridge points the page's local-file URLs. */
const LOCAL_FILES = "/local-file/";
export const ARTIFACTS = join(UI, "test-artifacts");

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".jpg": "image/jpeg",
  ".webm": "video/webm",
};

/**
 * The stand-in disk behind local-file URLs: a file named like a fixture is that fixture, and any
 * downloaded transition video is the fixture video. Everything else does not exist.
 */
function localFixture(path: string): string | null {
  const name = basename(path);
  if (name && existsSync(join(FIXTURES, name))) return join(FIXTURES, name);
  if (/^transition.*\.mp4$/.test(name)) return join(FIXTURES, "transition.webm");
  return null;
}

/** A fixture's content as the shell's file read answers it (base64). */
export const fixtureBase64 = (name: string) => readFileSync(join(FIXTURES, name)).toString("base64");

function send(res: ServerResponse, file: string): void {
  const body = readFileSync(file);
  res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" }).end(body);
}

export async function serveDist(): Promise<{ url: string; close: () => Promise<void> }> {
  const server: Server = createServer((req, res) => {
    const raw = new URL(req.url ?? "/", "http://x").pathname;
    if (raw.startsWith(LOCAL_FILES)) {
      const fixture = localFixture(decodeURIComponent(raw.slice(LOCAL_FILES.length)));
      if (fixture) send(res, fixture);
      else res.writeHead(404).end();
      return;
    }
    const path = normalize(decodeURIComponent(raw));
    const file = join(DIST, path === "/" ? "index.html" : path);
    if (!file.startsWith(DIST)) {
      res.writeHead(403).end();
      return;
    }
    try {
      send(res, file);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((done) => server.listen(0, "127.0.0.1", done));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}

export async function launchBrowser(): Promise<{ context: BrowserContext; close: () => Promise<void> }> {
  mkdirSync(ARTIFACTS, { recursive: true });
  const profile = mkdtempSync(join(tmpdir(), "orvix-ui-profile-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1200, height: 800 },
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** One scripted answer of the fake bridge; `hold` keeps the call pending until the test releases it. */
export type Answer = { value: unknown } | { error: unknown } | { hold: true };
export type Scenario = {
  answers?: Record<string, Answer[]>;
  storage?: Record<string, string>;
  viewport?: { width: number; height: number };
  /** Installs a controllable clock, so that the 5-second polls can be skipped. */
  clock?: boolean;
};
export type SentCall = { cmd: string; args: Record<string, unknown> };

/** Runs inside the page before its script: answers every call from the scenario and records it. */
function installFakeBridge(scenario: Scenario) {
  type Held = { cmd: string; resolve: (envelope: unknown) => void };
  const w = window as unknown as Record<string, unknown>;
  w.__ORVIX__ = { ...((w.__ORVIX__ as object) ?? {}), assetBase: `${location.origin}/local-file/` };
  for (const [key, value] of Object.entries(scenario.storage ?? {})) localStorage.setItem(key, value);
  const queues: Record<string, Answer[]> = JSON.parse(JSON.stringify(scenario.answers ?? {}));
  const defaults: Record<string, unknown> = { load_history: [], load_credentials: {} };
  const calls: SentCall[] = [];
  const held: Held[] = [];
  const envelope = (answer: Answer) => ("error" in answer ? { ok: false, error: answer.error } : { ok: true, value: (answer as { value: unknown }).value });
  w.__calls = calls;
  w.__release = (cmd: string, answer: Answer) => {
    const index = held.findIndex((h) => h.cmd === cmd);
    if (index < 0) throw new Error(`no held call of ${cmd}`);
    held.splice(index, 1)[0].resolve(envelope(answer));
  };
  w.webkit = {
    messageHandlers: {
      invoke: {
        postMessage(message: SentCall) {
          calls.push(JSON.parse(JSON.stringify(message)));
          const queue = queues[message.cmd];
          const answer: Answer = queue?.length ? (queue.length > 1 ? queue.shift()! : queue[0]) : { value: defaults[message.cmd] ?? null };
          if ("hold" in answer) return new Promise((resolve) => held.push({ cmd: message.cmd, resolve }));
          return Promise.resolve(envelope(answer));
        },
      },
    },
  };
}

/** A run's error report, answered inside the browser so that nothing leaves the machine. */
export type ErrorReport = { url: string; headers: Record<string, string>; body: unknown };

export type OpenedPage = { page: Page; requests: string[]; errors: string[]; reports: ErrorReport[] };

export async function openPage(context: BrowserContext, url: string, scenario: Scenario): Promise<OpenedPage> {
  const page = await context.newPage();
  const requests: string[] = [];
  const errors: string[] = [];
  const reports: ErrorReport[] = [];
  await page.route(/\/telemetry\/error$/, (route) => {
    const request = route.request();
    reports.push({ url: request.url(), headers: request.headers(), body: request.postDataJSON() });
    return route.fulfill({ status: 204 });
  });
  page.on("request", (request) => {
    if (!/\/telemetry\/error$/.test(request.url())) requests.push(request.url());
  });
  page.on("pageerror", (error) => errors.push(String(error)));
  if (scenario.viewport) await page.setViewportSize(scenario.viewport);
  if (scenario.clock) await page.clock.install();
  await page.addInitScript(installFakeBridge, { answers: scenario.answers, storage: scenario.storage });
  await page.goto(url);
  return { page, requests, errors, reports };
}

export const sentCalls = (page: Page) => page.evaluate(() => (window as unknown as { __calls: SentCall[] }).__calls);

export const release = (page: Page, cmd: string, answer: Answer) =>
  page.evaluate(([c, a]) => (window as unknown as { __release: (c: string, a: Answer) => void }).__release(c, a), [cmd, answer] as const);

export const emitEvent = (page: Page, event: string, payload: unknown) =>
  page.evaluate(([e, p]) => (window as unknown as { __ORVIX__: { emit: (e: string, p: unknown) => void } }).__ORVIX__.emit(e, p), [event, payload] as const);

export const screenshot = (page: Page, name: string) => page.screenshot({ path: join(ARTIFACTS, `${name}.png`) });
