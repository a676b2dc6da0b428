import type { LucideIcon } from "lucide-react";
import type { ReactNode } from "react";

export const CARD = "rounded-xl border border-border bg-surface";

export function Section({ title, icon: Icon, children }: { title: string; icon: LucideIcon; children: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-3">
      <h2 className="flex items-center gap-2 text-sm font-semibold text-text">
        <Icon aria-hidden size={16} className="text-accent" />
        {title}
      </h2>
      {children}
    </section>
  );
}
