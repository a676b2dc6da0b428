import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { calls, resetShell, respond } from "../test/fake-shell";
import { resetStores } from "../test/stores";
import { STORED_SIGN_IN_RETRY_MS, useAuthStore } from "./auth-store";

vi.mock("../lib/shell", () => import("../test/fake-shell"));

const store = () => useAuthStore.getState();
const user = { id: "u1", email: "a@b.c", credits: 7 };
const signedOutSave = { name: "save_credentials", args: { authToken: null, falKey: null } };

function answers(table: Record<string, unknown>) {
  respond((name) => {
    const answer = table[name];
    if (answer instanceof Error) throw answer.message;
    if (answer === undefined) throw `unexpected ${name}`;
    return answer;
  });
}

const fail = (text: string) => new Error(text);

describe("authStore.loadSettings", () => {
  beforeEach(() => {
    resetShell();
    resetStores();
  });

  it("loads the user record for a stored token", async () => {
    answers({ load_credentials: { auth_token: "tok", fal_key: null }, server_get_me: user });
    await store().loadSettings();
    expect(calls).toEqual([
      { name: "load_credentials", args: {} },
      { name: "server_get_me", args: { authToken: "tok" } },
    ]);
    expect(store()).toMatchObject({ authToken: "tok", user, credits: 7 });
  });

  it.each([
    ["an empty token", { auth_token: "" }],
    ["no token", { fal_key: "k" }],
    ["a null token", { auth_token: null }],
  ])("treats %s as signed out without asking the service", async (_name, stored) => {
    answers({ load_credentials: stored });
    await store().loadSettings();
    expect(calls.map((c) => c.name)).toEqual(["load_credentials"]);
    expect(store()).toMatchObject({ authToken: null, user: null, credits: 0 });
  });

  it("drops a token the service refuses and clears the stored credentials", async () => {
    answers({ load_credentials: { auth_token: "old" }, server_get_me: fail("Unauthorized"), save_credentials: null });
    await store().loadSettings();
    expect(calls.at(-1)).toEqual(signedOutSave);
    expect(store()).toMatchObject({ authToken: null, user: null });
  });

  it.each([
    ["the credentials cannot be read", { load_credentials: fail("keyring locked") }],
    ["the clearing save fails", { load_credentials: { auth_token: "old" }, server_get_me: fail("Unauthorized"), save_credentials: fail("y") }],
  ])("swallows the failure when %s", async (_name, table) => {
    answers(table);
    await expect(store().loadSettings()).resolves.toBeUndefined();
    expect(store().authToken).toBeNull();
  });
});

describe("the stored sign-in when the service gives no usable answer", () => {
  const NO_ANSWER = [
    "Request failed: Failed to connect to 127.0.0.1 port 8787 after 0 ms: Couldn't connect to server",
    "Failed to parse response: expected value at line 1 column 1",
    "Internal Server Error",
    "Service Unavailable",
  ];
  const offline = NO_ANSWER[0];
  type Held = { resolve: (value: unknown) => void; reject: (text: string) => void };
  const held: Held[] = [];
  const HOLD = Symbol("hold");
  const meCalls = () => calls.filter((c) => c.name === "server_get_me");
  const clearingSaves = () => calls.filter((c) => c.name === "save_credentials" && c.args.authToken === null);
  const waitRetry = (times = 1) => vi.advanceTimersByTimeAsync(times * STORED_SIGN_IN_RETRY_MS);

  /** The stored token is "tok"; server_get_me gives the answers in turn, the last one repeating. */
  function start(me: Array<unknown | Error | typeof HOLD>) {
    let next = 0;
    respond((name) => {
      switch (name) {
        case "load_credentials":
          return { auth_token: "tok", fal_key: null };
        case "server_get_me": {
          const answer = me[Math.min(next++, me.length - 1)];
          if (answer === HOLD) return new Promise((resolve, reject) => held.push({ resolve, reject }));
          if (answer instanceof Error) throw answer.message;
          return answer;
        }
        case "server_verify":
          return { token: "svc", user: { id: "u2", email: "new@b.c", credits: 30 } };
        case "save_credentials":
          return null;
        default:
          throw `unexpected ${name}`;
      }
    });
    return store().loadSettings();
  }

  beforeEach(() => {
    resetShell();
    resetStores();
    held.length = 0;
    vi.useFakeTimers();
  });

  afterEach(() => {
    vi.clearAllTimers();
    vi.useRealTimers();
  });

  it.each(NO_ANSWER)("%j at start keeps the stored credentials and signs in once the service answers", async (text) => {
    await start([fail(text), fail(text), user]);
    expect(store()).toMatchObject({ authToken: null, user: null, credits: 0 });
    expect(clearingSaves()).toEqual([]);
    await waitRetry();
    expect(meCalls()).toHaveLength(2);
    expect(store().authToken).toBeNull();
    await waitRetry();
    expect(store()).toMatchObject({ authToken: "tok", user, credits: 7 });
    await waitRetry(6);
    expect(meCalls()).toEqual(Array(3).fill({ name: "server_get_me", args: { authToken: "tok" } }));
    expect(clearingSaves()).toEqual([]);
  });

  it("ends the stored sign-in when a later question is refused", async () => {
    await start([fail(offline), fail("Unauthorized")]);
    await waitRetry();
    expect(clearingSaves()).toEqual([signedOutSave]);
    expect(store()).toMatchObject({ authToken: null, user: null });
    await waitRetry(6);
    expect(meCalls()).toHaveLength(2);
  });

  it.each([
    ["a magic link", () => store().verifyMagicLink("link"), { authToken: "svc", credits: 30 }],
    ["a sign-out", () => store().logout(), { authToken: null, credits: 0 }],
  ])("stops asking after %s", async (_name, act, after) => {
    await start([fail(offline), user]);
    await act();
    await waitRetry(6);
    expect(meCalls()).toHaveLength(1);
    expect(store()).toMatchObject(after);
  });

  it.each([
    ["the user record", (h: Held) => h.resolve(user)],
    ["a refusal", (h: Held) => h.reject("Unauthorized")],
    ["no answer again", (h: Held) => h.reject(offline)],
  ])("drops %s that comes after a newer sign-in", async (_name, answer) => {
    await start([fail(offline), HOLD]);
    await waitRetry();
    expect(held).toHaveLength(1);
    await store().verifyMagicLink("link");
    answer(held[0]);
    await waitRetry(6);
    expect(store()).toMatchObject({ authToken: "svc", user: { id: "u2" }, credits: 30 });
    expect(clearingSaves()).toEqual([]);
    expect(meCalls()).toHaveLength(2);
  });

  it("asks one question at a time", async () => {
    await start([fail(offline), HOLD, fail(offline)]);
    await waitRetry(6);
    expect(meCalls()).toHaveLength(2);
    held[0].reject(offline);
    await waitRetry();
    expect(meCalls()).toHaveLength(3);
  });

  it("lets a second start replace the first one's questions", async () => {
    await start([fail(offline)]);
    await store().loadSettings();
    await waitRetry();
    expect(meCalls()).toHaveLength(3);
  });
});

describe("authStore sign-in", () => {
  beforeEach(() => {
    resetShell();
    resetStores();
  });

  it.each([
    ["success", { server_login: { ok: true } }, "awaiting", null],
    ["failure shows the fixed text", { server_login: fail("Service said no") }, "error", "Failed to send magic link"],
  ])("sendMagicLink %s", async (_name, table, state, error) => {
    answers(table);
    const pending = store().sendMagicLink("me@x.org");
    expect(store()).toMatchObject({ loginState: "sending", loginError: null });
    await pending;
    expect(calls[0]).toEqual({ name: "server_login", args: { email: "me@x.org" } });
    expect(store()).toMatchObject({ loginState: state, loginError: error });
  });

  it("verifyMagicLink signs in and stores the new token without a fal key", async () => {
    answers({ server_verify: { token: "svc", user }, save_credentials: null });
    useAuthStore.setState({ loginState: "error", loginError: "old" });
    const pending = store().verifyMagicLink("link-token");
    expect(store()).toMatchObject({ loginState: "verifying", loginError: null });
    await pending;
    expect(calls).toEqual([
      { name: "server_verify", args: { token: "link-token" } },
      { name: "save_credentials", args: { authToken: "svc", falKey: null } },
    ]);
    expect(store()).toMatchObject({ authToken: "svc", user, credits: 7, loginState: "idle", loginError: null });
  });

  it("verifyMagicLink without a user record signs nobody in", async () => {
    answers({ server_verify: { token: "svc" } });
    await store().verifyMagicLink("t");
    expect(store()).toMatchObject({ authToken: null, user: null, loginState: "error" });
    expect(store().loginError).toEqual(expect.any(String));
    expect(calls.map((c) => c.name)).toEqual(["server_verify"]);
  });

  it.each([
    ["the service refuses", { server_verify: fail("Invalid token") }, null],
    ["the token cannot be stored", { server_verify: { token: "svc", user }, save_credentials: fail("locked") }, "svc"],
  ])("verifyMagicLink shows the fixed text when %s", async (_name, table, token) => {
    answers(table);
    await store().verifyMagicLink("t");
    expect(store()).toMatchObject({ authToken: token, loginState: "error", loginError: "Verification failed" });
  });

  it("logout clears the store first, then the stored credentials", async () => {
    let seenDuringSave: unknown = "not called";
    respond(() => {
      seenDuringSave = { ...store() };
      return null;
    });
    useAuthStore.setState({ authToken: "t", user, credits: 5, loginState: "awaiting" });
    await store().logout();
    expect(seenDuringSave).toMatchObject({ authToken: null, user: null, credits: 0, loginState: "idle" });
    expect(calls).toEqual([signedOutSave]);
  });

  it("resetLogin returns the form to idle", () => {
    useAuthStore.setState({ loginState: "error", loginError: "x" });
    store().resetLogin();
    expect(store()).toMatchObject({ loginState: "idle", loginError: null });
  });
});

describe("authStore credits", () => {
  beforeEach(() => {
    resetShell();
    resetStores();
  });

  it.each([
    [5, 3, 2],
    [4, 4, 0],
    [2, 6, 0],
  ])("a balance of %i less %i is %i", (balance, amount, left) => {
    useAuthStore.setState({ credits: balance });
    store().deductCredits(amount);
    expect(store().credits).toBe(left);
  });

  it("refreshCredits sets the service's balance", async () => {
    answers({ server_get_credits: { credits: 42 } });
    useAuthStore.setState({ authToken: "t", credits: 1 });
    await store().refreshCredits();
    expect(calls).toEqual([{ name: "server_get_credits", args: { authToken: "t" } }]);
    expect(store().credits).toBe(42);
  });

  it.each([
    ["without a token nothing is asked", null, {}],
    ["a failure keeps the balance", "t", { server_get_credits: fail("offline") }],
    ["an expired session's error object keeps the balance", "t", { server_get_credits: { error: "Unauthorized" } }],
    ["a balance as text keeps the balance", "t", { server_get_credits: { credits: "12" } }],
    ["a null balance keeps the balance", "t", { server_get_credits: { credits: null } }],
    ["an infinite balance keeps the balance", "t", { server_get_credits: { credits: Infinity } }],
    ["an empty reply keeps the balance", "t", { server_get_credits: null }],
  ])("refreshCredits: %s", async (_name, token, table) => {
    answers(table);
    useAuthStore.setState({ authToken: token, credits: 3 });
    await store().refreshCredits();
    expect(store().credits).toBe(3);
    expect(calls).toHaveLength(token ? 1 : 0);
  });
});

describe("a user record without a numeric balance", () => {
  beforeEach(() => {
    resetShell();
    resetStores();
  });

  const signIns = [
    ["the stored sign-in", { load_credentials: { auth_token: "tok" } }, "server_get_me", () => store().loadSettings()],
    ["a magic link", { save_credentials: null }, "server_verify", () => store().verifyMagicLink("link")],
  ] as const;
  const records = [
    ["no credits", { id: "u1", email: "a@b.c" }],
    ["credits as text", { id: "u1", email: "a@b.c", credits: "7" }],
    ["null credits", { id: "u1", email: "a@b.c", credits: null }],
  ] as const;

  it.each(signIns.flatMap(([road, table, command, act]) => records.map(([kind, record]) => [road, kind, table, command, act, record] as const)))(
    "%s with %s signs in and keeps the balance",
    async (_road, _kind, table, command, act, record) => {
      answers({ ...table, [command]: command === "server_verify" ? { token: "svc", user: record } : record });
      useAuthStore.setState({ credits: 4 });
      await act();
      expect(store()).toMatchObject({ user: record, credits: 4 });
      expect(store().authToken).not.toBeNull();
    },
  );
});
