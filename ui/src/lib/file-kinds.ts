export const IMAGE_EXTENSIONS = ["jpg", "jpeg", "png", "bmp", "tiff", "tif", "webp"] as const;
export const VIDEO_EXTENSIONS = ["mp4", "mov", "avi", "mkv", "webm"] as const;
export const MEDIA_EXTENSIONS: readonly string[] = [...IMAGE_EXTENSIONS, ...VIDEO_EXTENSIONS];

/** The text after the last "." lower-cased; a path without a dot yields the whole path lower-cased. */
export function fileExtension(path: string): string {
  return path.slice(path.lastIndexOf(".") + 1).toLowerCase();
}

export function isImagePath(path: string): boolean {
  return (IMAGE_EXTENSIONS as readonly string[]).includes(fileExtension(path));
}

export function isMediaPath(path: string): boolean {
  return MEDIA_EXTENSIONS.includes(fileExtension(path));
}

/** Preview data URI of an image's bytes; unlike the native frame URIs, bmp and tiff read as JPEG here. */
export function imagePreviewUri(bytes: Uint8Array, extension: string): string {
  const ext = extension.toLowerCase();
  const mime = ext === "png" ? "image/png" : ext === "webp" ? "image/webp" : "image/jpeg";
  return `data:${mime};base64,${bytesToBase64(bytes)}`;
}

export function bytesToBase64(bytes: Uint8Array): string {
  // Chunked so that large images do not exceed the argument limit of String.fromCharCode.
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

export function base64ToBytes(text: string): Uint8Array {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
