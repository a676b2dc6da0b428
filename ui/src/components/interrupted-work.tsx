import type { ReactNode } from "react";
import { Hourglass, Loader2, RotateCcw, X } from "lucide-react";
import { useShallow } from "zustand/react/shallow";
import { jobWait, jobWaitText } from "../lib/generation/job-waits";
import { jobLabel } from "../lib/generation/pending-job";
import { useAuthStore } from "../stores/auth-store";
import { usePendingJobsStore } from "../stores/pending-jobs-store";

/**
 * Paid work of an earlier start: what is being finished now, what waits and for what, and what
 * became of it.
 */
export function InterruptedWork() {
  const { jobs, storedIds, taken, resuming, notes, dismissedWaits, dismissNote, dismissWait } = usePendingJobsStore(
    useShallow((s) => ({
      jobs: s.jobs,
      storedIds: s.storedIds,
      taken: s.taken,
      resuming: s.resuming,
      notes: s.notes,
      dismissedWaits: s.dismissedWaits,
      dismissNote: s.dismissNote,
      dismissWait: s.dismissWait,
    })),
  );
  const authToken = useAuthStore((s) => s.authToken);
  const user = useAuthStore((s) => s.user);
  const awaitingService = useAuthStore((s) => s.awaitingService);
  const finishing = jobs.filter((job) => resuming.includes(job.id));
  const waiting = jobs.flatMap((job) => {
    const wait = jobWait(job, { storedIds, taken }, { authToken, user, awaitingService });
    const dismissed = dismissedWaits.some((d) => d.id === job.id && d.wait === wait);
    return wait && !dismissed ? [{ job, wait }] : [];
  });
  if (finishing.length === 0 && waiting.length === 0 && notes.length === 0) return null;

  return (
    <section aria-label="Interrupted runs" className="flex flex-col gap-2 rounded-xl border border-accent/30 bg-accent/5 p-4">
      {finishing.map((job) => (
        <p key={job.id} role="status" className="flex items-start gap-2 text-sm text-text">
          <Loader2 aria-hidden size={16} className="mt-0.5 shrink-0 animate-spin text-accent" />
          <span className="min-w-0 break-words">Finishing {jobLabel(job)}...</span>
        </p>
      ))}
      {waiting.map(({ job, wait }) => (
        <Dismissible key={`${job.id}-${wait}`} icon={<Hourglass aria-hidden size={16} className="mt-0.5 shrink-0" />} onDismiss={() => dismissWait(job.id, wait)}>
          {jobWaitText(job, wait)}
        </Dismissible>
      ))}
      {notes.map((note) => (
        <Dismissible key={note.id} icon={<RotateCcw aria-hidden size={16} className="mt-0.5 shrink-0" />} onDismiss={() => dismissNote(note.id)}>
          {note.text}
        </Dismissible>
      ))}
    </section>
  );
}

function Dismissible({ icon, onDismiss, children }: { icon: ReactNode; onDismiss: () => void; children: ReactNode }) {
  return (
    <div className="flex items-start gap-2 text-sm text-text-muted">
      {icon}
      <p className="min-w-0 flex-1 break-words">{children}</p>
      <button
        type="button"
        aria-label="Dismiss"
        title="Dismiss"
        onClick={onDismiss}
        className="shrink-0 rounded p-0.5 transition-colors hover:bg-surface-hover hover:text-text"
      >
        <X aria-hidden size={14} />
      </button>
    </div>
  );
}
