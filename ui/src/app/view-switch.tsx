import { CreditsScreen } from "../views/credits/credits-screen";
import { GenerateScreen } from "../views/generate/generate-screen";
import { HistoryScreen } from "../views/history/history-screen";
import { SettingsScreen } from "../views/settings/settings-screen";
import { useViewStore } from "../stores/view-store";

/** Exactly one view is mounted; its local state goes when another is chosen. */
export function ViewSwitch() {
  const view = useViewStore((s) => s.view);
  switch (view) {
    case "generate":
      return <GenerateScreen />;
    case "history":
      return <HistoryScreen />;
    case "credits":
      return <CreditsScreen />;
    case "settings":
      return <SettingsScreen />;
  }
}
