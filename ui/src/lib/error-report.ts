export const SERVICE_BASE_URL: string = import.meta.env.VITE_SERVICE_BASE_URL || "http://127.0.0.1:8787";

/** Tells the service about a failed run. Fire and forget: nobody waits and no failure shows. */
export function sendErrorReport(message: string, step: string, userId?: string | null): void {
  const body: Record<string, string> = { message, step };
  if (userId !== undefined && userId !== null) body.user_id = userId;
  try {
    fetch(`${SERVICE_BASE_URL}/telemetry/error`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    }).catch(() => {});
  } catch {
    // fetch itself may throw synchronously where it is unavailable.
  }
}
