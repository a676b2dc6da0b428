import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
// Creating the stores applies the stored theme before anything renders.
import "./stores/theme-store";
import "./stores/auth-store";
import "./stores/view-store";
import "./stores/history-store";
import "./stores/generation-store";
import { AppShell } from "./app/app-shell";
import { allListsWritten } from "./lib/saved-list";
import { setBeforeExit } from "./lib/shell";

// A list write already asked for (a paid job just accepted, the entry that records it) reaches
// disk before the program ends.
setBeforeExit(allListsWritten);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppShell />
  </StrictMode>,
);
