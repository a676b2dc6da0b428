import { useState } from "react";
import { Download, Loader2, RefreshCw } from "lucide-react";
import { checkForUpdate, downloadAndInstallUpdate, relaunch } from "../../lib/shell";

export type UpdateState = "idle" | "checking" | "up-to-date" | "downloading" | "ready" | "error";

// The utility palette's green-400, the same on both themes.
const LIGHT_GREEN = "text-[oklch(79.2%_.209_151.711)]";

export function UpdatePanel() {
  const [state, setState] = useState<UpdateState>("idle");
  const [error, setError] = useState<string | null>(null);
  const [version, setVersion] = useState<string | null>(null);

  const check = async () => {
    setState("checking");
    setError(null);
    try {
      const update = await checkForUpdate();
      if (!update) {
        setState("up-to-date");
        return;
      }
      setVersion(update.version);
      setState("downloading");
      await downloadAndInstallUpdate();
      setState("ready");
    } catch (failure) {
      setError(String(failure));
      setState("error");
    }
  };

  const busy = (text: string) => (
    <p className="flex items-center gap-2 text-sm text-accent">
      <Loader2 aria-hidden size={14} className="animate-spin" />
      {text}
    </p>
  );

  return (
    <div aria-label="Updates" role="group" className="flex flex-col items-start gap-3">
      {state === "checking" && busy("Checking for updates...")}
      {state === "downloading" && busy(`Downloading ${version}...`)}
      {state === "up-to-date" && <p className={`text-sm ${LIGHT_GREEN}`}>You're on the latest version.</p>}
      {state === "ready" && <p className={`text-sm ${LIGHT_GREEN}`}>Update {version} installed. Restart to apply.</p>}
      {state === "error" && <p className="text-sm break-words text-error">{error}</p>}
      {(state === "idle" || state === "up-to-date" || state === "error") && (
        <button
          type="button"
          onClick={() => void check()}
          className="inline-flex items-center gap-1.5 rounded-lg border border-border px-3 py-1.5 text-xs font-medium text-text transition-colors hover:bg-surface-hover"
        >
          <Download aria-hidden size={14} />
          Check for Updates
        </button>
      )}
      {state === "ready" && (
        <button
          type="button"
          onClick={() => void relaunch().catch((failure) => console.error("Restart failed:", failure))}
          className="inline-flex items-center gap-1.5 rounded-lg bg-accent px-3 py-1.5 text-xs font-medium text-white transition-colors hover:bg-accent-hover"
        >
          <RefreshCw aria-hidden size={14} />
          Restart Now
        </button>
      )}
    </div>
  );
}
