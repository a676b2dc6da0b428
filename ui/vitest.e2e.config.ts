import { defineConfig } from "vitest/config";

// Browser tests drive Debian's chromium against the built page; they share one browser per file.
export default defineConfig({
  test: {
    environment: "node",
    include: ["e2e/**/*.test.ts"],
    testTimeout: 30_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
