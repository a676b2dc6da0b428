import { useEffect, useLayoutEffect, useRef } from "react";
import { useAuthStore } from "../stores/auth-store";
import { useHistoryStore } from "../stores/history-store";
import { usePendingJobsStore } from "../stores/pending-jobs-store";
import { resumeWhenSignedIn } from "../lib/generation/resume-jobs";
import { useViewStore } from "../stores/view-store";
import { subscribeDeepLinks } from "./deep-links";
import { NavRail } from "./nav-rail";
import { StartupGate } from "./startup-gate";
import { useFfmpegGate } from "./use-ffmpeg-gate";
import { ViewSwitch } from "./view-switch";

export function AppShell() {
  const gate = useFfmpegGate();
  const view = useViewStore((s) => s.view);
  const main = useRef<HTMLElement>(null);

  // The views share one scrolling area: without this a view would open where the last one was left.
  useLayoutEffect(() => {
    if (main.current) main.current.scrollTop = 0;
  }, [view]);

  // The sign-in and the history load behind the gate so that they are ready when it opens; paid
  // work that an earlier start left unfinished is finished once someone is signed in.
  useEffect(() => {
    void useAuthStore.getState().loadSettings();
    void useHistoryStore.getState().loadEntries();
    void usePendingJobsStore.getState().loadJobs();
    return resumeWhenSignedIn();
  }, []);

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let unmounted = false;
    subscribeDeepLinks().then(
      (stop) => {
        if (unmounted) stop();
        else unlisten = stop;
      },
      (error) => console.error("Deep links are unavailable:", error),
    );
    return () => {
      unmounted = true;
      unlisten?.();
    };
  }, []);

  if (gate.state !== "ready") {
    return <StartupGate state={gate.state} error={gate.error} onRetry={gate.retry} />;
  }
  return (
    <div className="flex h-screen bg-bg">
      <NavRail />
      <main ref={main} className="min-w-0 flex-1 overflow-y-auto">
        <ViewSwitch />
      </main>
    </div>
  );
}
