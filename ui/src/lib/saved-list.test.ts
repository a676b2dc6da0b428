import { describe, expect, it, vi } from "vitest";
import { allListsWritten, listSaver, RETRY_MS } from "./saved-list";

function deferred() {
  let resolve!: () => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

type Write = { list: number[]; done: ReturnType<typeof deferred> };

/** A saver of a list whose writes the test ends, each noted in `writes` as it is asked for. */
function heldSaver(writes: Write[], what: string) {
  return listSaver((list: number[]) => {
    const done = deferred();
    writes.push({ list, done });
    return done.promise;
  }, what);
}

describe("allListsWritten", () => {
  it("waits for the write in flight, the one queued behind it and the other lists, failed or not", async () => {
    const writes: Write[] = [];
    const history = heldSaver(writes, "history");
    const jobs = heldSaver(writes, "jobs");
    history([1]);
    history([1, 2]);
    jobs([7]);

    let ended = false;
    const waiting = allListsWritten().then(() => (ended = true));
    writes[0].done.resolve();
    writes[1].done.reject("disk full");
    await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(writes.map((w) => w.list)).toEqual([[1], [7], [1, 2]]);
    expect(ended).toBe(false);

    writes[2].done.resolve();
    await waiting;
    expect(ended).toBe(true);

    // The list that failed is written once more at the next end; once it is, nothing waits.
    const again = allListsWritten();
    expect(writes.map((w) => w.list)).toEqual([[1], [7], [1, 2], [7]]);
    writes[3].done.resolve();
    await again;
  });

  it("writes a failed list once more, at once, and waits for that try", async () => {
    vi.useFakeTimers();
    vi.spyOn(console, "error").mockImplementation(() => {});
    try {
      const writes: Write[] = [];
      const jobs = heldSaver(writes, "jobs");
      void jobs([7]);
      writes[0].done.reject("disk full");
      await vi.advanceTimersByTimeAsync(0);
      expect(writes).toHaveLength(1);

      // The end of the program does not wait for the next try's time: it tries now.
      let ended = false;
      const waiting = allListsWritten().then(() => (ended = true));
      await vi.advanceTimersByTimeAsync(0);
      expect(writes.map((w) => w.list)).toEqual([[7], [7]]);
      expect(ended).toBe(false);
      writes[1].done.resolve();
      await waiting;

      // Written now, nothing is tried again later.
      await vi.advanceTimersByTimeAsync(RETRY_MS);
      expect(writes).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it("answers at once when nothing is being written", async () => {
    await expect(allListsWritten()).resolves.toBeUndefined();
  });
});

describe("listSaver", () => {
  it.each<[string, "written" | string]>([
    ["resolves once the write queued behind it is on disk", "written"],
    ["rejects when the write queued behind it fails too", "disk still full"],
  ])("a change whose write failed while another was queued %s", async (_what, second) => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const writes: Write[] = [];
    const jobs = heldSaver(writes, "jobs");
    const outcome = (change: Promise<void>) => change.then(() => "written", (error: unknown) => String(error));
    const first = outcome(jobs([7]));
    const later = outcome(jobs([7, 8]));

    writes[0].done.reject("disk full");
    await new Promise((r) => setTimeout(r, 0));
    // The queued write holds the first change too.
    expect(writes.map((w) => w.list)).toEqual([[7], [7, 8]]);
    if (second === "written") writes[1].done.resolve();
    else writes[1].done.reject(second);
    expect(await first).toBe(second);
    expect(await later).toBe(second);

    // A list left unwritten is written once more at the end; nothing waits after this test.
    const ended = allListsWritten();
    for (const w of writes.slice(2)) w.done.resolve();
    await ended;
  });
});
