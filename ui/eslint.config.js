import { readdirSync } from "node:fs";
import js from "@eslint/js";
import { defineConfig, globalIgnores } from "eslint/config";
import { createNodeResolver, importX } from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

// Each folder under src/views is one view, read from disk so that a new view is fenced in as well.
const views = readdirSync(`${import.meta.dirname}/src/views`, { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name);

// The page's layers: app assembles the views; a view builds on lib, stores and components and on no other view;
// lib, stores and components are shared by all, so they never reach up into a view or the app.
const layerZones = [
  ...views.map((view) => ({
    target: `./src/views/${view}`,
    from: "./src/views",
    except: [`./${view}`],
    message: "A view takes shared code from lib, stores or components, never from another view.",
  })),
  {
    target: "./src/views",
    from: "./src/app",
    message: "The app imports the views, not the other way round.",
  },
  {
    target: ["./src/lib", "./src/stores", "./src/components"],
    from: ["./src/views", "./src/app"],
    message: "Shared code must not depend on a view or on the app.",
  },
];

export default defineConfig(
  globalIgnores(["dist/", "e2e/fixtures/"]),
  {
    extends: [js.configs.recommended, tseslint.configs.recommended, importX.flatConfigs.recommended, importX.flatConfigs.typescript],
    settings: {
      "import-x/resolver-next": [createNodeResolver({ extensions: [".ts", ".tsx", ".js", ".jsx"] })],
    },
    rules: {
      "@typescript-eslint/no-unused-vars": ["error", { ignoreRestSiblings: true }],
      "import-x/no-cycle": "error",
    },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    extends: [reactHooks.configs.flat.recommended],
    rules: {
      "import-x/no-restricted-paths": ["error", { basePath: import.meta.dirname, zones: layerZones }],
    },
  },
);
