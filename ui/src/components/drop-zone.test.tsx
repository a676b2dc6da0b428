import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { emit, openMediaDialog, readFileBytes } from "../test/fake-shell";
import { settle } from "../test/stores";
import { dropZoneRegistry } from "../lib/drop-zones";
import { DropZone } from "./drop-zone";

vi.mock("../lib/shell", () => import("../test/fake-shell"));

const PNG_BYTES = new Uint8Array([137, 80, 78, 71]);

function Zones({ onA, onB }: { onA: (p: string, v: string | null) => void; onB: (p: string, v: string | null) => void }) {
  return (
    <>
      <DropZone label="Clip A" sublabel="Outgoing clip (last frame)" zoneId="clip-a" filePath={null} preview={null} onDrop={onA} />
      <DropZone label="Clip B" sublabel="Incoming clip (first frame)" zoneId="clip-b" filePath={null} preview={null} onDrop={onB} />
    </>
  );
}

beforeEach(() => {
  readFileBytes.mockReset();
  openMediaDialog.mockReset();
});

describe("DropZone", () => {
  it("registers in page order, keeps its place when the owner passes a new handler, and leaves when taken down", () => {
    const view = render(<Zones onA={() => {}} onB={() => {}} />);
    expect([...dropZoneRegistry.keys()]).toEqual(["clip-a", "clip-b"]);
    view.rerender(<Zones onA={() => {}} onB={() => {}} />);
    expect([...dropZoneRegistry.keys()]).toEqual(["clip-a", "clip-b"]);
    view.unmount();
    expect(dropZoneRegistry.size).toBe(0);
  });

  it("a drop that misses both zones goes to the newest handler of clip A", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const view = render(<Zones onA={first} onB={() => {}} />);
    view.rerender(<Zones onA={second} onB={() => {}} />);
    // jsdom lays nothing out, so every rectangle is empty and no zone contains the point.
    emit("drag-drop", { paths: ["/v/a.mov"], position: { x: 5000, y: 5000 } });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith("/v/a.mov", null);
  });

  it.each([
    ["/img/a.png", PNG_BYTES, "data:image/png;base64,iVBORw=="],
    ["/img/a.WEBP", PNG_BYTES, "data:image/webp;base64,iVBORw=="],
    ["/img/a.bmp", PNG_BYTES, "data:image/jpeg;base64,iVBORw=="],
    ["/img/a.tif", PNG_BYTES, "data:image/jpeg;base64,iVBORw=="],
    ["/img/unreadable.png", null, null],
  ])("a picked image %s gets the preview %s", async (path, bytes, preview) => {
    const onDrop = vi.fn();
    openMediaDialog.mockResolvedValue(path);
    if (bytes) readFileBytes.mockResolvedValue(bytes);
    else readFileBytes.mockRejectedValue("path not allowed");
    render(<DropZone label="Clip A" sublabel="s" zoneId="clip-a" filePath={null} preview={null} onDrop={onDrop} />);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: /Clip A/ }));
      await settle();
    });
    expect(openMediaDialog).toHaveBeenCalledTimes(1);
    expect(readFileBytes).toHaveBeenCalledWith(path);
    expect(onDrop).toHaveBeenCalledWith(path, preview);
  });

  it("takes a picked video without reading it, and a cancelled dialog changes nothing", async () => {
    const onDrop = vi.fn();
    openMediaDialog.mockResolvedValueOnce("/v/clip.mkv").mockResolvedValueOnce(null);
    render(<DropZone label="Clip B" sublabel="s" zoneId="clip-b" filePath={null} preview={null} onDrop={onDrop} />);
    for (let i = 0; i < 2; i++) {
      await act(async () => {
        fireEvent.click(screen.getByRole("button", { name: /Clip B/ }));
        await settle();
      });
    }
    expect(readFileBytes).not.toHaveBeenCalled();
    expect(onDrop.mock.calls).toEqual([["/v/clip.mkv", null]]);
  });

  it.each([
    ["answers", "/v/first.mov", [["/v/first.mov", null]]],
    ["is cancelled", null, []],
    ["fails", new Error("no portal"), []],
  ])("opens one file dialog for the whole page until it %s", async (_, answer, taken) => {
    const onA = vi.fn();
    const onB = vi.fn();
    let answerFirst: (path: string | null) => void = () => {};
    let failFirst: (error: unknown) => void = () => {};
    openMediaDialog
      .mockResolvedValue("/v/second.mov")
      .mockReturnValueOnce(
        new Promise((resolve, reject) => {
          answerFirst = resolve;
          failFirst = reject;
        }),
      );
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    render(<Zones onA={onA} onB={onB} />);
    const zoneA = screen.getByRole("button", { name: /Clip A/ });
    const zoneB = screen.getByRole("button", { name: /Clip B/ });
    await act(async () => {
      fireEvent.click(zoneA);
      fireEvent.click(zoneA);
      fireEvent.keyDown(zoneA, { key: "Enter" });
      fireEvent.click(zoneB);
      fireEvent.keyDown(zoneB, { key: " " });
      await settle();
    });
    expect(openMediaDialog).toHaveBeenCalledTimes(1);

    await act(async () => {
      if (answer instanceof Error) failFirst(answer);
      else answerFirst(answer);
      await settle();
    });
    expect(onA.mock.calls).toEqual(taken);
    expect(error).toHaveBeenCalledTimes(answer instanceof Error ? 1 : 0);
    error.mockRestore();

    await act(async () => {
      fireEvent.click(zoneB);
      await settle();
    });
    expect(openMediaDialog).toHaveBeenCalledTimes(2);
    expect(onB.mock.calls).toEqual([["/v/second.mov", null]]);
  });

  it.each([
    ["/shots/frame.png", null, "Image", false],
    ["/shots/frame.png", "data:image/png;base64,AA==", "Image", true],
    ["/clips/take one.mp4", null, "Video", false],
  ])("holding %s (preview %s) shows its name and the tag %s", (path, preview, tag, hasImage) => {
    render(<DropZone label="Clip A" sublabel="Outgoing clip (last frame)" zoneId="clip-a" filePath={path} preview={preview} onDrop={() => {}} />);
    expect(screen.getByText(path.slice(path.lastIndexOf("/") + 1))).toBeTruthy();
    expect(screen.getByText(tag, { exact: false }).textContent?.trim()).toBe(tag);
    expect(screen.queryByRole("img", { name: "Clip A" }) !== null).toBe(hasImage);
    expect(screen.queryByText("Drop or click to browse")).toBeNull();
  });
});
