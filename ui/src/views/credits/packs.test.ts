import { describe, expect, it } from "vitest";
import { CREDIT_PACKS, packSaving, pricePerCredit } from "./packs";

describe("credit packs", () => {
  it.each([
    ["starter", 5, 5, 0, "1.00"],
    ["creator", 12, 10, 17, "0.83"],
    ["editor", 28, 20, 29, "0.71"],
    ["pro", 80, 50, 38, "0.63"],
    ["studio", 170, 100, 41, "0.59"],
  ])("%s: %i credits for $%i saves %i%% at $%s a credit", (id, credits, price, saving, perCredit) => {
    const pack = CREDIT_PACKS.find((p) => p.id === id)!;
    expect(pack).toMatchObject({ credits, price });
    expect(packSaving(pack)).toBe(saving);
    expect(pricePerCredit(pack)).toBe(perCredit);
  });

  it("keeps the packs in their order", () => {
    expect(CREDIT_PACKS.map((p) => p.label)).toEqual(["Starter", "Creator", "Editor", "Pro", "Studio"]);
  });
});
