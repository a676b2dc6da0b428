import { openFolder } from "./commands";

/** Click handler that opens a run's folder; an empty folder does nothing and a failure is not shown. */
export function openRunFolderHandler(outputDir: string) {
  return () => {
    if (outputDir) openFolder(outputDir).catch(() => {});
  };
}
