/** Stands in for a view that this build does not have yet. */
export function ViewPlaceholder({ title }: { title: string }) {
  return (
    <section aria-label={title} className="flex h-full flex-col items-center justify-center gap-2 p-8 text-center">
      <h1 className="text-xl font-semibold text-text">{title}</h1>
      <p className="text-sm text-text-muted">This view is not available yet.</p>
    </section>
  );
}
