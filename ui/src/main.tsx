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

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppShell />
  </StrictMode>,
);
