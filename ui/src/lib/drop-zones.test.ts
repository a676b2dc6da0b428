import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { emit, listen } from "../test/fake-shell";
import { dropZoneRegistry, ensureDropListener, type ZoneRect } from "./drop-zones";

vi.mock("./shell", () => import("../test/fake-shell"));

const received: Array<[string, string]> = [];

function addZone(id: string, rect: ZoneRect) {
  dropZoneRegistry.set(id, { getRect: () => rect, onFile: (path) => received.push([id, path]) });
}

// Two zones side by side with a gap between them, as the New view lays them out.
function showNewView() {
  addZone("clip-a", { left: 100, right: 400, top: 200, bottom: 400 });
  addZone("clip-b", { left: 416, right: 716, top: 200, bottom: 400 });
}

const drop = (paths: unknown, x = 0, y = 0) => emit("drag-drop", { paths, position: { x, y } });

beforeAll(() => {
  ensureDropListener();
  ensureDropListener();
});

afterEach(() => {
  dropZoneRegistry.clear();
  received.length = 0;
});

describe("the page-wide drop listener", () => {
  it("subscribes once, to the drop event only", () => {
    expect(listen.mock.calls.map(([event]) => event)).toEqual(["drag-drop"]);
  });

  it.each<[string, unknown, number, number, Array<[string, string]>]>([
    ["onto clip A", ["/v/a.mp4"], 250, 300, [["clip-a", "/v/a.mp4"]]],
    ["three files onto clip B: the first only", ["/v/1.mp4", "/v/2.mp4", "/v/3.mp4"], 500, 300, [["clip-b", "/v/1.mp4"]]],
    ["a text file", ["/notes/readme.txt"], 500, 300, []],
    ["a text file first, a video second", ["/notes/readme.txt", "/v/b.mp4"], 500, 300, []],
    ["MOV in capitals", ["/v/CLIP.MOV"], 500, 300, [["clip-b", "/v/CLIP.MOV"]]],
    ["a file without an extension", ["/v/mp4"], 500, 300, []],
    ["between the zones", ["/v/gap.webm"], 408, 300, [["clip-a", "/v/gap.webm"]]],
    ["outside both zones", ["/v/out.mkv"], 900, 700, [["clip-a", "/v/out.mkv"]]],
    ["on clip B's left border", ["/v/edge.mp4"], 416, 200, [["clip-b", "/v/edge.mp4"]]],
    ["on clip B's bottom-right corner", ["/img/edge.PNG"], 716, 400, [["clip-b", "/img/edge.PNG"]]],
    ["just past clip B's right border", ["/v/past.mp4"], 716.5, 300, [["clip-a", "/v/past.mp4"]]],
    ["no paths", [], 250, 300, []],
    ["paths missing", undefined, 250, 300, []],
  ])("%s", (_name, paths, x, y, expected) => {
    showNewView();
    drop(paths, x, y);
    expect(received).toEqual(expected);
  });

  it("loses the drop while no zone is shown", () => {
    drop(["/v/a.mp4"], 250, 300);
    expect(received).toEqual([]);
  });

  it("ignores the other drag events", () => {
    showNewView();
    for (const event of ["drag-enter", "drag-over", "drag-leave"]) {
      emit(event, { paths: ["/v/a.mp4"], position: { x: 250, y: 300 } });
    }
    expect(received).toEqual([]);
  });
});
