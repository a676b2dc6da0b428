import { ESLint } from "eslint";
import { describe, expect, it } from "vitest";

// The lint config is what holds the page's layers apart; these cases lint source that is never written to disk,
// under the file names it would have, against the real folders.
const eslint = new ESLint({ cwd: `${import.meta.dirname}/..` });

async function ruleIds(file: string, code: string) {
  const [result] = await eslint.lintText(code, { filePath: `${import.meta.dirname}/${file}` });
  return result.messages.map((m) => m.ruleId ?? m.message);
}

describe("layer boundaries", { timeout: 60_000 }, () => {
  const importing = (...imports: (readonly [string, string])[]) =>
    imports.map(([name, from]) => `import { ${name} } from "${from}";\nexport const ${name}Used = ${name};\n`).join("");

  it.each([
    ["a view importing another view", "views/history/x.ts", "PROMPT_PRESETS", "../generate/options"],
    ["a view importing the app", "views/generate/x.ts", "ViewSwitch", "../../app/view-switch"],
    ["lib importing a view", "lib/x.ts", "HistoryScreen", "../views/history/history-screen"],
    ["stores importing the app", "stores/x.ts", "AppShell", "../app/app-shell"],
    ["components importing a view", "components/x.tsx", "CREDIT_PACKS", "../views/credits/packs"],
  ])("refuses %s", async (_, file, name, from) => {
    expect(await ruleIds(file, importing([name, from]))).toEqual(["import-x/no-restricted-paths"]);
  });

  it.each([
    ["a view importing lib, stores and components", "views/history/x.ts", importing(["fileName", "../../lib/paths"], ["useViewStore", "../../stores/view-store"], ["SwitchTrack", "../../components/switch"])],
    ["the app importing a view", "app/x.ts", importing(["CREDIT_PACKS", "../views/credits/packs"])],
    ["a view importing its own folder", "views/generate/x.ts", importing(["PROMPT_PRESETS", "./options"])],
  ])("lets through %s", async (_, file, code) => {
    expect(await ruleIds(file, code)).toEqual([]);
  });

  it("refuses an import cycle", async () => {
    // drop-zones already imports file-kinds, so file-kinds importing it back closes a loop.
    const code = 'import { dropZoneRegistry } from "./drop-zones";\nexport const zones = dropZoneRegistry;\n';
    expect(await ruleIds("lib/file-kinds.ts", code)).toContain("import-x/no-cycle");
  });
});
