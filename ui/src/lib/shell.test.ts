import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { invoke, listen, localFileUrl, openMediaDialog, readFileBytes } from "./shell";

type Message = { cmd: string; args: Record<string, unknown> };

function installBridge(reply: (message: Message) => unknown) {
  const postMessage = vi.fn(async (message: Message) => reply(message));
  window.webkit = { messageHandlers: { invoke: { postMessage: postMessage as never } } };
  return postMessage;
}

const sent = (post: ReturnType<typeof installBridge>) => post.mock.calls.map(([m]) => m);

describe("shell bridge", () => {
  beforeEach(() => {
    delete window.webkit;
    delete window.__ORVIX__;
  });
  afterEach(() => {
    delete window.webkit;
    delete window.__ORVIX__;
  });

  it("offers emit as soon as it loads and keeps what the shell set before", async () => {
    window.__ORVIX__ = { assetBase: "http://127.0.0.1:9/tok/" };
    vi.resetModules();
    const fresh = await import("./shell");
    expect(typeof window.__ORVIX__?.emit).toBe("function");
    expect(fresh.localFileUrl("/a b.mp4")).toBe("http://127.0.0.1:9/tok/%2Fa%20b.mp4");
  });

  it("fails clearly without the native shell", async () => {
    await expect(invoke("check_ffmpeg_status")).rejects.toBe(
      'The native shell is not available, so "check_ffmpeg_status" cannot be called',
    );
  });

  it.each([
    ["a value", { ok: true, value: { credits: 3 } }, "resolves", { credits: 3 }],
    ["null", { ok: true, value: null }, "resolves", null],
    ["an error", { ok: false, error: "Failed to write history: disk full" }, "rejects", "Failed to write history: disk full"],
    ["an unreadable reply", undefined, "rejects", 'The native shell answered "save_history" with an unreadable reply'],
  ])("unwraps an envelope with %s", async (_name, envelope, outcome, value) => {
    const post = installBridge(() => envelope);
    const call = invoke("save_history", { entries: [] });
    if (outcome === "resolves") await expect(call).resolves.toEqual(value);
    else await expect(call).rejects.toEqual(value);
    expect(sent(post)).toEqual([{ cmd: "save_history", args: { entries: [] } }]);
  });

  it("asks the dialog for one media file and turns read bytes into an array", async () => {
    const post = installBridge((m) => ({ ok: true, value: m.cmd === "fs.read_file" ? "AAEC/w==" : "/x/a.mp4" }));
    expect(await openMediaDialog()).toBe("/x/a.mp4");
    expect(Array.from(await readFileBytes("/x/a.png"))).toEqual([0, 1, 2, 255]);
    expect(sent(post)).toEqual([
      {
        cmd: "dialog.open",
        args: {
          multiple: false,
          directory: false,
          filters: [{ name: "Media", extensions: ["jpg", "jpeg", "png", "bmp", "tiff", "tif", "webp", "mp4", "mov", "avi", "mkv", "webm"] }],
        },
      },
      { cmd: "fs.read_file", args: { path: "/x/a.png" } },
    ]);
  });

  it("delivers events to every handler and unlistens natively only when the last one goes", async () => {
    const post = installBridge(() => ({ ok: true, value: null }));
    const first = vi.fn();
    const second = vi.fn();
    const stopFirst = await listen("deep-link", first);
    const stopSecond = await listen("deep-link", second);
    window.__ORVIX__!.emit!("deep-link", ["orvix://x/payment-success"]);
    window.__ORVIX__!.emit!("drag-drop", { paths: [] });
    expect(first).toHaveBeenCalledWith(["orvix://x/payment-success"]);
    expect(second).toHaveBeenCalledTimes(1);

    stopFirst();
    stopFirst();
    window.__ORVIX__!.emit!("deep-link", ["again"]);
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(2);
    expect(sent(post).map((m) => m.cmd)).toEqual(["event.listen", "event.listen"]);

    stopSecond();
    expect(sent(post).at(-1)).toEqual({ cmd: "event.unlisten", args: { event: "deep-link" } });
  });

  it("keeps other handlers running when one throws", async () => {
    installBridge(() => ({ ok: true, value: null }));
    vi.spyOn(console, "error").mockImplementation(() => {});
    const after = vi.fn();
    const stops = [
      await listen("drag-drop", () => {
        throw new Error("bad handler");
      }),
      await listen("drag-drop", after),
    ];
    window.__ORVIX__!.emit!("drag-drop", { paths: ["/a"], position: { x: 1, y: 2 } });
    expect(after).toHaveBeenCalledWith({ paths: ["/a"], position: { x: 1, y: 2 } });
    stops.forEach((stop) => stop());
  });

  it("drops the handler when the shell refuses to listen", async () => {
    installBridge(() => ({ ok: false, error: "Command event.listen not allowed by ACL" }));
    const handler = vi.fn();
    await expect(listen("deep-link", handler)).rejects.toBe("Command event.listen not allowed by ACL");
    window.__ORVIX__!.emit!("deep-link", ["x"]);
    expect(handler).not.toHaveBeenCalled();
  });

  it.each([
    [undefined, "/home/me/My Clips/a#1.mp4", "orvix-asset://localhost/%2Fhome%2Fme%2FMy%20Clips%2Fa%231.mp4"],
    ["http://127.0.0.1:9/t0k/", "/a.png", "http://127.0.0.1:9/t0k/%2Fa.png"],
  ])("local-file URL with base %s of %s", (base, path, url) => {
    if (base) window.__ORVIX__ = { assetBase: base };
    expect(localFileUrl(path)).toBe(url);
  });
});
