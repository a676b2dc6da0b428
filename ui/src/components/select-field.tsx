import type { ReactNode } from "react";

const SELECT_CLASS =
  "w-full rounded-lg border border-border bg-surface px-3 py-2 text-sm text-text transition-colors outline-none focus:border-border-focus disabled:opacity-50";

type Option = { readonly value: string; readonly label: string };

type SelectProps = {
  label: string;
  value: string;
  options: readonly Option[];
  onChange: (value: string) => void;
  title?: string;
  disabled?: boolean;
  children?: ReactNode;
};

/** A labelled select; children show under it. */
export function SelectField({ label, value, options, onChange, title, disabled, children }: SelectProps) {
  return (
    <label className="flex min-w-0 flex-col gap-1.5">
      <span className="text-xs font-medium text-text-muted">{label}</span>
      <select
        value={value}
        title={title}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
        className={SELECT_CLASS}
      >
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.label}
          </option>
        ))}
      </select>
      {children}
    </label>
  );
}
