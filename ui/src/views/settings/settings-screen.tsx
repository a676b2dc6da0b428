import { ViewPlaceholder } from "../../components/view-placeholder";

export function SettingsScreen() {
  return <ViewPlaceholder title="Settings" />;
}
