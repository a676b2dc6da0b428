import { beforeEach, describe, expect, it, vi } from "vitest";
import { deliverDeepLinks, parseDeepLink } from "./deep-links";
import { useAuthStore } from "../stores/auth-store";
import { resetStores } from "../test/stores";

describe("parseDeepLink", () => {
  it.each([
    ["orvix://app/auth/verify?token=abc", { type: "auth", token: "abc" }],
    ["orvix://anything-at-all/auth/verify?token=abc&x=1", { type: "auth", token: "abc" }],
    ["orvix://h/auth/verify?token=a%2Fb+c", { type: "auth", token: "a/b c" }],
    ["orvix://auth/verify?token=abc", null],
    ["orvix://app/auth/verify", null],
    ["orvix://app/auth/verify?token=", null],
    ["orvix://app/payment-success", { type: "payment-success" }],
    ["orvix://app/payment-success/", null],
    ["orvix://app/payment-cancel?session=1", { type: "payment-cancel" }],
    ["orvix://app/other", null],
    ["ORVIX://app/payment-success", { type: "payment-success" }],
    ["not a url", null],
    ["", null],
  ])("%s reads as %j", (text, link) => {
    expect(parseDeepLink(text)).toEqual(link);
  });
});

describe("deep-link delivery", () => {
  beforeEach(() => {
    resetStores();
  });

  function spyActions() {
    const verifyMagicLink = vi.fn(async () => {});
    const refreshCredits = vi.fn(async () => {});
    useAuthStore.setState({ verifyMagicLink, refreshCredits });
    return { verifyMagicLink, refreshCredits };
  }

  it.each([
    ["sign-in link", ["orvix://x/auth/verify?token=t1"], ["t1"], 0],
    ["first recognised link wins", ["orvix://x/auth/verify?token=t1", "orvix://x/auth/verify?token=t2"], ["t1"], 0],
    ["a link without token is skipped", ["orvix://x/auth/verify", "orvix://x/payment-success"], [], 1],
    ["cancel before success does nothing", ["orvix://x/payment-cancel", "orvix://x/payment-success"], [], 0],
    ["junk then success", ["junk", "orvix://x/payment-success"], [], 1],
    ["nothing recognised", ["orvix://auth/verify?token=t"], [], 0],
  ])("%s", (_name, urls, tokens, refreshes) => {
    const spies = spyActions();
    deliverDeepLinks(urls);
    expect(spies.verifyMagicLink.mock.calls.map((c) => (c as unknown[])[0])).toEqual(tokens);
    expect(spies.refreshCredits).toHaveBeenCalledTimes(refreshes);
  });

  it("ignores a payload that is not a list", () => {
    const spies = spyActions();
    deliverDeepLinks("orvix://x/payment-success");
    expect(spies.refreshCredits).not.toHaveBeenCalled();
  });
});
