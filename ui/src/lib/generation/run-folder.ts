/**
 * The run's output folder beside clip A. The time keeps the date, hours and minutes only, so runs
 * started in the same UTC minute from clips in one folder share the folder.
 */
export function runFolder(clipA: string, now: Date): string {
  const stamp = now.toISOString().replace(/[:.]/g, "").slice(0, 15);
  const slash = clipA.lastIndexOf("/");
  const parent = slash < 0 ? "." : clipA.slice(0, slash);
  return `${parent}/gen_transition_${stamp}`;
}

/** File stem of a model's video: the first "-" of the id becomes "_" (cinematic-pro -> cinematic_pro). */
export function modelFileStem(model: string): string {
  return `transition_${model.replace("-", "_")}`;
}
