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
        d="M105.9 2.5a100 100 0 1 0 0 200a100 100 0 1 0 0-200ZM123.9 32.5a70 70 0 1 1 0 140a70 70 0 1 1 0-140Z"
      />
      <circle cx="145.9" cy="102.5" r="38" fill="#6366f1" />
    </svg>
  );
}
