import { useThemeStore } from "../stores/theme-store";

/** The name drawn as outlines; white on the dark theme, the light theme's text colour otherwise. */
export function Wordmark({ height, className }: { height: number; className?: string }) {
  const theme = useThemeStore((s) => s.theme);
  return (
    <svg
      role="img"
      aria-label="Orvix"
      height={height}
      width={(height * 792) / 205.03}
      viewBox="0 0 792 205.03"
      xmlns="http://www.w3.org/2000/svg"
      className={className}
      fill={theme === "light" ? "#18181b" : "#fff"}
    >
      <title>Orvix</title>
      <path
        fillRule="evenodd"
        d="M104 2.5a100 100 0 1 0 0 200a100 100 0 1 0 0-200ZM104 38.5a62 64 0 1 1 0 128a62 64 0 1 1 0-128Z"
      />
      <path d="M234 200V62h38v24c14-18 36-28 72-28v38c-44 0-72 14-72 50v54Z" />
      <path d="M364 62h40l40 96l40-96h40l-60 138h-40Z" />
      <path d="M546 62h38v138h-38Z" />
      <circle cx="565" cy="24" r="21" />
      <path d="M606 62h44l47 56l47-56h44l-69 68l69 70h-44l-47-58l-47 58h-44l69-70Z" />
    </svg>
  );
}
