import { describe, expect, it } from "vitest";
import { classifyError } from "./classify-error";

const cloudflare = (status: number) =>
  `Server error (HTTP ${status}): Cloudflare returned an error page. The request may have timed out.`;

describe("classifyError", () => {
  it.each([
    ["Error: Generation timed out after 10 minutes", "timeout", "Generation took too long", "Try again", "retry", undefined],
    [cloudflare(524), "timeout", "Generation took too long", "Try again", "retry", undefined],
    [cloudflare(401), "auth", "Session expired", "Go to Settings", "link", "settings"],
    ["Insufficient credits: need 3, have 2. Purchase more in Settings.", "credits", "Not enough credits", "Buy credits", "link", "credits"],
    ["Session expired — please sign in again in Settings.", "unknown", "Something went wrong", "Try again", "retry", undefined],
    ["Request failed: connection timeout after 30s", "network", "Connection problem", "Retry", "retry", undefined],
    ["Provider error: insufficient balance on account", "credits", "Service temporarily unavailable", "Try again", "retry", undefined],
    ["SERVICE TEMPORARILY UNAVAILABLE", "credits", "Service temporarily unavailable", "Try again", "retry", undefined],
    ["Kling API error 422: image tail is not supported for this model", "content", "Model couldn't process this", "Try again", "retry", undefined],
    ["Invalid frame", "content", "Model couldn't process this", "Try again", "retry", undefined],
    ["Failed to connect to 127.0.0.1 port 9: Connection refused", "network", "Connection problem", "Retry", "retry", undefined],
    ["TypeError: Failed to fetch", "network", "Connection problem", "Retry", "retry", undefined],
    ["Upload rejected with status 401 Unauthorized", "auth", "Session expired", "Go to Settings", "link", "settings"],
    ["ffmpeg exited with status 1", "unknown", "Something went wrong", "Try again", "retry", undefined],
  ])("%s -> %s", (text, category, title, label, kind, href) => {
    const result = classifyError(text);
    expect(result).toMatchObject({ category, title, action: { label, kind } });
    expect((result.action as { href?: string }).href).toBe(href);
  });

  it("gives each rule its own explanation and icon", () => {
    expect(classifyError("Error: Upscale timed out after 10 minutes")).toEqual({
      category: "timeout",
      title: "Generation took too long",
      hint: "The model took longer than expected. Try again — it's often faster on a second attempt.",
      icon: "clock",
      action: { label: "Try again", kind: "retry" },
    });
    expect(classifyError("401")).toMatchObject({ icon: "shield-alert", hint: "Please sign in again to continue generating." });
  });
});
