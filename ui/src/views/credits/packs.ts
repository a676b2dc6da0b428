export type CreditPack = { id: string; label: string; credits: number; price: number };

export const CREDIT_PACKS: readonly CreditPack[] = [
  { id: "starter", label: "Starter", credits: 5, price: 5 },
  { id: "creator", label: "Creator", credits: 12, price: 10 },
  { id: "editor", label: "Editor", credits: 28, price: 20 },
  { id: "pro", label: "Pro", credits: 80, price: 50 },
  { id: "studio", label: "Studio", credits: 170, price: 100 },
];

/** Percent saved against one dollar a credit, halves rounded up (37.5 gives 38). */
export const packSaving = ({ credits, price }: CreditPack) => Math.round(100 * (1 - price / credits));

/** Dollars per credit with two decimals, computed in whole cents so 0.625 reads 0.63. */
export const pricePerCredit = ({ credits, price }: CreditPack) => (Math.round((price * 100) / credits) / 100).toFixed(2);
