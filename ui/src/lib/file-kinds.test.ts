import { describe, expect, it } from "vitest";
import { fileExtension, imagePreviewUri, isImagePath, isMediaPath, MEDIA_EXTENSIONS } from "./file-kinds";

describe("file kinds", () => {
  it("lists images then videos for the dialog filter", () => {
    expect(MEDIA_EXTENSIONS).toEqual(["jpg", "jpeg", "png", "bmp", "tiff", "tif", "webp", "mp4", "mov", "avi", "mkv", "webm"]);
  });

  it.each([
    ["/clips/a.MOV", "mov", false, true],
    ["/clips/still.Png", "png", true, true],
    ["/clips/archive.tar.txt", "txt", false, false],
    ["/clips/README", "/clips/readme", false, false],
    ["/my.dir/clip.webm", "webm", false, true],
  ])("%s has extension %s (image %s, media %s)", (path, ext, image, media) => {
    expect(fileExtension(path)).toBe(ext);
    expect(isImagePath(path)).toBe(image);
    expect(isMediaPath(path)).toBe(media);
  });

  it.each([
    ["png", "data:image/png;base64,AAEC/w=="],
    ["WEBP", "data:image/webp;base64,AAEC/w=="],
    ["bmp", "data:image/jpeg;base64,AAEC/w=="],
    ["tif", "data:image/jpeg;base64,AAEC/w=="],
  ])("previews %s bytes as %s", (ext, uri) => {
    expect(imagePreviewUri(new Uint8Array([0, 1, 2, 255]), ext)).toBe(uri);
  });
});
