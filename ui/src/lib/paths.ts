/** The text after a path's last "/". */
export function fileName(path: string): string {
  return path.slice(path.lastIndexOf("/") + 1);
}
