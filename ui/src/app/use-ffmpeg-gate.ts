import { useCallback, useEffect, useRef, useState } from "react";
import { checkFfmpegStatus, installFfmpeg } from "../lib/commands";

export type GateState = "checking" | "installing" | "error" | "ready";

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Keeps the application closed until FFmpeg is ready, installing it when it is missing. */
export function useFfmpegGate(): { state: GateState; error: string | null; retry: () => void } {
  const [state, setState] = useState<GateState>("checking");
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);

  const install = useCallback(async () => {
    setState("installing");
    setError(null);
    try {
      await installFfmpeg();
      if (alive.current) setState("ready");
    } catch (failure) {
      if (!alive.current) return;
      setError(errorText(failure));
      setState("error");
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    let current = true;
    checkFfmpegStatus().then(
      (status) => {
        if (!current) return;
        if (status === "ready") setState("ready");
        else void install();
      },
      (failure) => {
        if (!current) return;
        setError(errorText(failure));
        setState("error");
      },
    );
    return () => {
      current = false;
      alive.current = false;
    };
  }, [install]);

  return { state, error, retry: () => void install() };
}
