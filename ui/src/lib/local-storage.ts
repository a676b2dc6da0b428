// Storage can be refused (an origin the webview treats as opaque, or storage switched off); the
// page then starts with defaults instead of failing before its first render.

export function readKey(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch (error) {
    console.error(`Could not store ${key}:`, error);
  }
}
