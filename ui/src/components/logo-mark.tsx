/** The emblem: a crescent handing over to a round frame, in the accent colour. */
export function LogoMark({ size = 44 }: { size?: number }) {
  return (
    <svg
      role="img"
      aria-label="Orvix"
      width={size}
      height={size}
      viewBox="0 0 211.81 205.03"
      xmlns="http://www.w3.org/2000/svg"
    >
      <title>Orvix</title>
      <path
        fill="#6366f1"
        fillRule="evenodd"
        d="M102.5 2.5a100 100 0 1 0 0 200a100 100 0 1 0 0-200ZM120.5 32.5a70 70 0 1 1 0 140a70 70 0 1 1 0-140Z"
      />
      <circle cx="141.81" cy="102.5" r="40" fill="#6366f1" />
      <rect x="181.81" y="92.5" width="30" height="20" rx="10" fill="#6366f1" />
    </svg>
  );
}
