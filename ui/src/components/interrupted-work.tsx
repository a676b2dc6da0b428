import { Loader2, RotateCcw, X } from "lucide-react";
import { jobLabel } from "../lib/generation/pending-job";
import { usePendingJobsStore } from "../stores/pending-jobs-store";

/** Paid work of an earlier start that is being finished now, and what became of it. */
export function InterruptedWork() {
  const jobs = usePendingJobsStore((s) => s.jobs);
  const resuming = usePendingJobsStore((s) => s.resuming);
  const notes = usePendingJobsStore((s) => s.notes);
  const dismissNote = usePendingJobsStore((s) => s.dismissNote);
  const finishing = jobs.filter((job) => resuming.includes(job.id));
  if (finishing.length === 0 && notes.length === 0) return null;

  return (
    <section aria-label="Interrupted runs" className="flex flex-col gap-2 rounded-xl border border-accent/30 bg-accent/5 p-4">
      {finishing.map((job) => (
        <p key={job.id} role="status" className="flex items-start gap-2 text-sm text-text">
          <Loader2 aria-hidden size={16} className="mt-0.5 shrink-0 animate-spin text-accent" />
          <span className="min-w-0 break-words">Finishing {jobLabel(job)}...</span>
        </p>
      ))}
      {notes.map((note) => (
        <div key={note.id} className="flex items-start gap-2 text-sm text-text-muted">
          <RotateCcw aria-hidden size={16} className="mt-0.5 shrink-0" />
          <p className="min-w-0 flex-1 break-words">{note.text}</p>
          <button
            type="button"
            aria-label="Dismiss"
            title="Dismiss"
            onClick={() => dismissNote(note.id)}
            className="shrink-0 rounded p-0.5 transition-colors hover:bg-surface-hover hover:text-text"
          >
            <X aria-hidden size={14} />
          </button>
        </div>
      ))}
    </section>
  );
}
