import { useMemo, useState } from "react";
import type { UpscaleReport } from "./history-actions";

export type PanelState = { busy: boolean; status: string | null; error: string | null; target: string };

/** The view's own upscale state: it belongs to the view, not to an entry. */
export function useUpscalePanel() {
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [target, setTarget] = useState("4k");
  const report: UpscaleReport = useMemo(() => ({ setBusy, setStatus, setError }), []);
  const clearMessages = () => {
    setStatus(null);
    setError(null);
  };
  return { panel: { busy, status, error, target } satisfies PanelState, report, setTarget, clearMessages };
}
